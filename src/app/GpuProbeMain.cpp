// penwhisk-gpu-probe: prints the OpenGL renderer's name (GL_RENDERER) of a context made on the
// X display and exits; status 1 when no context can be made. Penwhisk runs it as a short-lived
// child, so that the driver it loads (Mesa's swrast needs LLVM) never stays in Penwhisk itself.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdio>

namespace {

int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return 1;
  }
  // A refused request leaves a null handle below instead of ending the program.
  XSetErrorHandler(&ignoreXError);
  const int configAttributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                  None};
  int count = 0;
  GLXFBConfig* configs =
      glXChooseFBConfig(display, DefaultScreen(display), configAttributes, &count);
  int status = 1;
  if (configs != nullptr && count > 0) {
    const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    const GLXPbuffer surface = glXCreatePbuffer(display, configs[0], pbufferAttributes);
    GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    if (surface != 0 && context != nullptr &&
        glXMakeContextCurrent(display, surface, surface, context)) {
      const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      if (renderer != nullptr && *renderer != '\0') {
        std::printf("%s\n", renderer);
        status = 0;
      }
      glXMakeContextCurrent(display, None, None, nullptr);
    }
    if (context != nullptr) {
      glXDestroyContext(display, context);
    }
    if (surface != 0) {
      glXDestroyPbuffer(display, surface);
    }
    XFree(configs);
  }
  XCloseDisplay(display);
  return status;
}
