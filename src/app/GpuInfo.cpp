#include "app/GpuInfo.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace penwhisk {

std::optional<std::string> gpuRendererName() {
  if (QGuiApplication::instance() == nullptr) {
    return std::nullopt;
  }
  QOpenGLContext context;
  if (!context.create()) {
    return std::nullopt;
  }
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) {
    return std::nullopt;
  }
  const auto* renderer =
      reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::optional<std::string> name;
  if (renderer != nullptr && *renderer != '\0') {
    name = renderer;
  }
  context.doneCurrent();
  return name;
}

}  // namespace penwhisk
