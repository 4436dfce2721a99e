#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CursorInfo.h"
#include "execution/OverlayPanels.h"
#include "llm/LLMError.h"
#include "overlay/control/OverlayServices.h"
#include "overlay/panels/KeyboardEnabledPanel.h"
#include "overlay/views/ActionCallbacks.h"
#include "platform/Geometry.h"

namespace penwhisk {

class PreviewActionExecutor;

/// The one owner of the six overlay panels (action bar, action button, action list,
/// generation window, input panel, generating indicator): it creates, fills, places, shows and
/// hides them. Each show gives the panel's view its data and callbacks anew, places the panel
/// just below and right of an anchor point, brings it forward and hides every other panel, so
/// at most one panel is visible.
///
/// Points are bottom-left screen coordinates. The bar, button, list and indicator panels live
/// as long as the manager; the input panel from its first show on; the generation window's
/// panel from its show to `closeGenerationWindow()`. Main thread only.
class WindowManager final : public QObject, public OverlayPanels {
  Q_OBJECT

 public:
  /// Places a panel's top-left corner this far right of its anchor.
  static constexpr double kAnchorOffsetX = 4;

  /// The instance of the process, created on first use over `OverlayServices::standard()`.
  static WindowManager& shared();

  /// Creates the four start panels (bar, button, list, indicator), all hidden.
  explicit WindowManager(OverlayServices services, QObject* parent = nullptr);
  ~WindowManager() override;

  AnimatedPanel* actionBarWindow() const { return m_actionBarWindow; }
  AnimatedPanel* actionButtonWindow() const { return m_actionButtonWindow; }
  AnimatedPanel* actionListWindow() const { return m_actionListWindow; }
  KeyboardEnabledPanel* generationWindow() const { return m_generationWindow; }
  KeyboardEnabledPanel* inputWindow() const { return m_inputWindow; }
  AnimatedPanel* generatingStatusWindow() const { return m_generatingStatusWindow; }
  /// The panel of `showNotice`, once one was shown.
  AnimatedPanel* noticeWindow() const { return m_noticeWindow; }
  /// The point of the last action button shown; the fallback anchor of later panels.
  std::optional<Point> actionButtonPosition() const { return m_actionButtonPosition; }

  /// The action bar at `anchor` (quick mode, the caret point).
  void showActionBar(const std::vector<Action>& actions, const CursorInfo& cursorInfo,
                     PerformAction performAction, Point anchor);
  /// The action button at `anchor` (the mouse point); remembered as `actionButtonPosition`.
  void showActionButton(Point anchor, std::function<void()> action);
  /// The action list at the snapshot's caret, else at the last button; nothing changes when
  /// there is no snapshot or neither point.
  void showActionList(const std::optional<CursorInfo>& cursorInfo,
                      const std::vector<Action>& actions, PerformAction performAction);
  /// The generation window for a preview run, 400 x 80 with an instruction field when
  /// `requiresUserInput`, else 400 x 40 with the run started at once.
  void showGenerationWindow(const CursorInfo& cursorInfo,
                            std::shared_ptr<PreviewActionExecutor> executor,
                            bool requiresUserInput);
  /// The generation window holding `answer` as the finished answer of `executor`, without an
  /// instruction field and without starting a run: for an answer whose paste could not reach
  /// its target. Insert tries again, Copy puts it on the pasteboard, Try Again runs anew.
  void showAnswerNotInserted(const CursorInfo& cursorInfo,
                             std::shared_ptr<PreviewActionExecutor> executor,
                             const std::string& answer);
  /// The generation window showing the failure `error` of a run that had no window of its own
  /// (a direct run), as the failed run of `executor`, without starting a run.
  void showRunFailure(const CursorInfo& cursorInfo, std::shared_ptr<PreviewActionExecutor> executor,
                      const ProviderError& error);
  /// The input panel; `onSubmit` gets the typed text.
  void showInputWindow(const CursorInfo& cursorInfo,
                       std::function<void(const std::string&)> onSubmit);
  /// The generating indicator at the caret.
  void showGeneratingStatus(const CursorInfo& cursorInfo);

  /// A short message at `anchor` for a request that could not be carried out (the other
  /// application's caret could not be found); it goes with the next hide or after
  /// `kNoticeDuration`.
  void showNotice(const std::string& message, Point anchor);
  static constexpr std::chrono::milliseconds kNoticeDuration{6000};

  /// Orders out every existing panel.
  void hideAllWindows() override;
  /// Orders out every existing panel except `except` (all of them for nullptr).
  void hideAllWindows(AnimatedPanel* except);
  /// Closes the generation window's panel and forgets it; the next show makes a new one.
  void closeGenerationWindow();

 private:
  AnimatedPanel* configurePanel(AnimatedPanel* panel, QWidget* rootView);
  /// Builds, sizes, places and brings forward the generation window for `executor`; false
  /// (and nothing changed) without an anchor.
  bool presentGenerationWindow(const CursorInfo& cursorInfo,
                               const std::shared_ptr<PreviewActionExecutor>& executor,
                               bool requiresUserInput);
  /// The caret-bound anchor: the caret point, else the last button point, else the action
  /// bar's origin; nothing without an action bar panel.
  std::optional<Point> caretAnchor(const CursorInfo& cursorInfo) const;
  /// Places the panel's top-left corner at (anchor.x + 4, anchor.y), or its bottom-left corner
  /// there when it does not fit below; always on screen.
  void place(AnimatedPanel* panel, Point anchor);

  OverlayServices m_services;
  AnimatedPanel* m_actionBarWindow = nullptr;
  AnimatedPanel* m_actionButtonWindow = nullptr;
  AnimatedPanel* m_actionListWindow = nullptr;
  QPointer<KeyboardEnabledPanel> m_generationWindow;
  QPointer<KeyboardEnabledPanel> m_inputWindow;
  AnimatedPanel* m_generatingStatusWindow = nullptr;
  AnimatedPanel* m_noticeWindow = nullptr;
  std::optional<std::uint64_t> m_noticeTimer;
  std::optional<Point> m_actionButtonPosition;
};

}  // namespace penwhisk
