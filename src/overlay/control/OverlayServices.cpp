/*
 * Builds the two service bundles the overlay runs on. `panels()` fills only the scheduler, the
 * screen source, a pasteboard writer and the language-model manager. `standard()` starts from
 * `panels()` and adds the shared settings, permission and action managers and the platform ports.
 * It also adds lambdas that forward to `SystemHelper`, to `getElementFrame` and to the pointer
 * reader below.
 */
#include "overlay/control/OverlayServices.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "capture/AttributeReader.h"
#include "capture/SystemHelper.h"
#include "execution/ActionManager.h"
#include "execution/PreviewActionExecutor.h"
#include "llm/LLMManager.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformServices.h"
#include "platform/Screens.h"
#include "settings/SettingsManager.h"
#include "settings/state/PermissionManager.h"

namespace penwhisk {

namespace {

/// The pointer in bottom-left coordinates: Qt's top-left position flipped about the first
/// screen's height.
Point currentMouseLocation() {
  // Qt gives a top-left position with y growing downward, and the flip subtracts it from a screen
  // height. Example: with a first screen 900 high, Qt's (100, 200) becomes (100, 700).
  const QPoint p = QCursor::pos();
  double flipHeight = 0;
  // The platform's screen list wins when that port exists, and an empty list leaves the height at
  // 0. Qt's primary screen is asked only when there is no screens port at all.
  if (const Screens* screens = platformServices().screens) {
    const std::vector<ScreenInfo> all = screens->screens();
    if (!all.empty()) {
      flipHeight = all.front().frame.height();
    }
  } else if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    flipHeight = primary->geometry().height();
  }
  return {static_cast<double>(p.x()), flipHeight - p.y()};
}

}  // namespace

OverlayServices OverlayServices::panels() {
  OverlayServices s;
  s.scheduler = platformServices().scheduler;
  s.screens = &currentQtScreens;
  // Clearing first means the pasteboard ends up holding only the plain string; without a
  // pasteboard port the call does nothing.
  s.writePasteboard = [](const std::string& text) {
    if (Pasteboard* pasteboard = platformServices().pasteboard) {
      pasteboard->clearContents();
      pasteboard->setString(text);
    }
  };
  s.llm = &LLMManager::shared();
  return s;
}

OverlayServices OverlayServices::standard() {
  PlatformServices& platform = platformServices();
  // Extending `panels()` gives both bundles the same scheduler, screen source, pasteboard writer
  // and manager.
  OverlayServices s = panels();
  s.settings = &SettingsManager::shared();
  s.permission = &PermissionManager::shared();
  s.actionManager = &ActionManager::shared();
  s.eventMonitor = platform.eventMonitor;
  s.workspace = platform.workspace;
  s.keySynthesizer = platform.keySynthesizer;
  // The helper is asked at each call, so the snapshot is taken when the service runs, not when
  // `standard()` builds it.
  s.getCursorInfo = [] { return SystemHelper::shared().getCursorInfo(); };
  s.isDoubleSlashAtLineBeginning = [](std::int64_t position, const ElementRef& element) {
    return SystemHelper::shared().isDoubleSlashAtLineBeginning(position, element);
  };
  s.findDoubleSlashStaticText = [](const ElementRef& element) -> std::optional<Point> {
    const auto found = SystemHelper::shared().findDoubleSlashStaticText(element);
    // Only the found point is passed on; the rest of the helper's result is dropped.
    return found ? std::optional(found->point) : std::nullopt;
  };
  s.getElementFrame = [](const ElementRef& element) { return penwhisk::getElementFrame(element); };
  s.mouseLocation = &currentMouseLocation;
  // Each call makes a new executor, with `std::nullopt` as its third argument.
  s.makePreviewExecutor = [](const Action& action, const CursorInfo& cursorInfo) {
    return std::make_shared<PreviewActionExecutor>(action, cursorInfo, std::nullopt);
  };
  return s;
}

}  // namespace penwhisk
