#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "overlay/views/FocusStateManager.h"
#include "overlay/views/GeneratedTextView.h"
#include "overlay/views/GenerationRun.h"
#include "overlay/views/RunStatusView.h"

class QVBoxLayout;

namespace penwhisk {

class FrameThrottle;
class UserInputField;

/// The result window of a preview run: for an action that needs typed input an instruction
/// field on top (Return runs, Escape resets and hides every panel); while a run has no text
/// yet, a status card saying what it waits for (the answer, or the model loading or
/// downloading); once the run has text or has ended, the result view with the text or the
/// error, and Insert, Copy and Try Again after a completed run.
///
/// The window observes `run` (owned elsewhere; it may go away first) and hands every decision
/// back: the window manager passes `onClose` (close and drop this window's panel) and
/// `hideAllWindows`. A run announces every streamed piece; pieces that only extend the text are
/// shown together once per displayed frame, anything else (a new status, a text emptied or
/// begun) at once.
class GenerationWindowView final : public QWidget {
  Q_OBJECT

 public:
  struct Callbacks {
    /// Closes and drops the window's panel. It is called from the window's own button and key
    /// handlers, so the panel must be deleted later (deleteLater), not at once.
    std::function<void()> onClose;
    /// Orders every overlay panel out.
    std::function<void()> hideAllWindows;
    /// Clears the general pasteboard and writes a plain string; the application clipboard when
    /// not given.
    std::function<void(const std::string&)> writePasteboard;
  };

  GenerationWindowView(GenerationRun* run, bool requiresUserInput, Callbacks callbacks,
                       QWidget* parent = nullptr);
  ~GenerationWindowView() override;

  static constexpr int kWidth = 400;
  static constexpr int kPadding = 18;
  static constexpr int kSpacing = 8;

  bool requiresUserInput() const { return m_requiresUserInput; }
  /// The text the result view shows and Insert and Copy use.
  const std::string& resultText() const { return m_resultText; }
  /// The text of the instruction field (empty without one).
  std::string userInput() const;
  UserInputField* inputField() const { return m_inputField; }
  /// The result view, present while the run has text or has ended.
  GeneratedTextView* resultView() const { return m_resultView; }
  /// The status card, present while a run generates and has no text yet.
  RunStatusView* statusView() const { return m_statusView; }
  FocusStateManager* focusManager() const { return m_focusManager; }

  /// Return in the instruction field and "Try Again": hands the instruction to the run when the
  /// action needs one, then starts the run from the event loop without waiting for it.
  void runAction();
  /// "Copy": closes the window, then puts the result text on the pasteboard.
  void copyAction();
  /// "Insert": closes the window, then asks the run to insert the result text.
  void insertAction();
  /// Escape in the instruction field: empties it, resets the run and hides every panel.
  void resetAction();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  /// Every change of the run: a piece waits for the frame, anything else shows now.
  void runChanged();
  /// Shows the run as it stands.
  void refresh();
  void removeFromColumn(QWidget* view);
  void disappear();
  GeneratedTextView::Inputs resultInputs() const;
  GenerationRunStatus runStatus() const;

  QPointer<GenerationRun> m_run;
  bool m_requiresUserInput;
  Callbacks m_callbacks;
  FocusStateManager* m_focusManager;
  std::string m_resultText;
  // The run's text when the window was made: not a change, so it is not shown. Emptied once the
  // text changed; from then on the result text follows the run's.
  std::string m_textAtStart;
  bool m_followsText = false;
  GenerationRunStatus m_shownStatus = GenerationRunStatus::notStarted;
  FrameThrottle* m_frame;
  bool m_appeared = false;
  QVBoxLayout* m_column;
  UserInputField* m_inputField = nullptr;
  GeneratedTextView* m_resultView = nullptr;
  RunStatusView* m_statusView = nullptr;
};

}  // namespace penwhisk
