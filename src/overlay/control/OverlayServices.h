#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/CursorInfo.h"
#include "overlay/panels/PanelScreens.h"
#include "platform/Element.h"
#include "platform/Geometry.h"
#include "settings/Action.h"

namespace penwhisk {

class ActionManager;
class EventMonitor;
class KeySynthesizer;
class LLMManager;
class PermissionManager;
class PreviewActionExecutor;
class Scheduler;
class SettingsManager;
class Workspace;

/// What the overlay controller, the coordinator and the window manager run on. `standard()`
/// wires the process's shared instances and platform ports; tests put scripted ones in their
/// place. Everything here is used on the main thread.
struct OverlayServices {
  SettingsManager* settings = nullptr;
  PermissionManager* permission = nullptr;
  ActionManager* actionManager = nullptr;
  EventMonitor* eventMonitor = nullptr;
  Workspace* workspace = nullptr;
  KeySynthesizer* keySynthesizer = nullptr;
  /// Debounce, delays and main-thread tasks.
  Scheduler* scheduler = nullptr;

  /// A fresh snapshot of the focused element (`SystemHelper::getCursorInfo`).
  std::function<std::optional<CursorInfo>()> getCursorInfo;
  /// `SystemHelper::isDoubleSlashAtLineBeginning`.
  std::function<bool(std::int64_t position, const ElementRef& element)>
      isDoubleSlashAtLineBeginning;
  /// The point of a "//" static text in a Mail reply body (`findDoubleSlashStaticText`).
  std::function<std::optional<Point>(const ElementRef& element)> findDoubleSlashStaticText;
  /// An element's frame, bottom-left (`getElementFrame`).
  std::function<std::optional<Rect>(const ElementRef& element)> getElementFrame;
  /// The pointer now, bottom-left screen coordinates.
  std::function<Point()> mouseLocation;
  /// A preview executor for the coordinator's own preview runs.
  std::function<std::shared_ptr<PreviewActionExecutor>(const Action&, const CursorInfo&)>
      makePreviewExecutor;

  /// The screens panels are placed on.
  ScreenSource screens;
  /// Clears the general pasteboard and writes a plain string (the generation window's Copy).
  std::function<void(const std::string&)> writePasteboard;
  /// The language-model manager whose load state the generation window shows while a run
  /// waits for its model; none: the model reads as ready.
  LLMManager* llm = nullptr;

  /// Every service from the process's shared instances and the platform's ports.
  static OverlayServices standard();
  /// Only what the window manager uses (screens, scheduler, pasteboard, the language-model
  /// manager), so that it does not create the other shared instances.
  static OverlayServices panels();
};

}  // namespace penwhisk
