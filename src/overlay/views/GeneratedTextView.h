#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "overlay/views/FocusStateManager.h"
#include "overlay/views/GenerationRun.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace penwhisk {

class Divider;
class GlowEffect;
class ResultScrollArea;
class ScrollIndicator;
class StreamingTextView;

/// The lower part of the generation window: the streamed answer in a scroll area whose height
/// follows the text between 36 and 360 points (less where the screen has less room) and keeps
/// the newest line in view, a glow while
/// the answer is generated, a red error line after a failure, and Insert, Copy and Try Again
/// once the run has completed.
class GeneratedTextView final : public QWidget {
  Q_OBJECT

 public:
  /// What the window hands in on every change.
  struct Inputs {
    std::string resultText;
    GenerationRunStatus generationStatus = GenerationRunStatus::notStarted;
    std::optional<std::string> error;  // the description of a failed run's error
    bool isGenerating = false;
  };
  struct Callbacks {
    std::function<void()> onCopy;
    std::function<void()> onInsert;
    std::function<void()> onGenerate;
  };

  GeneratedTextView(FocusStateManager* focusManager, Inputs inputs, Callbacks callbacks,
                    QWidget* parent = nullptr);

  static constexpr double kMinHeight = 36;
  static constexpr double kMaxHeight = 360;
  static constexpr int kTextPadding = 10;
  /// The toolkit's default animation: 0.35 s, ease-in-out. A new text cross-fades over it.
  static constexpr int kDefaultAnimationMs = 350;

  /// New inputs; a changed text is shown and measured, a changed status fades the glow.
  void setInputs(Inputs inputs);
  /// The result text grew by `piece` (nothing else changed): only the piece is laid out.
  void appendResultText(std::string_view piece);

  /// The exact height of the scroll area: 0 until the text first changes.
  double contentHeight() const { return m_contentHeight; }
  /// The text on display (follows the result text on every change after creation).
  QString displayedText() const;
  /// The opacity of the displayed text: below 1 while it fades in over what was shown before.
  double displayedTextOpacity() const;
  /// The text fading out (at 1 - displayedTextOpacity()); empty once the fade is over.
  QString fadingOutText() const;
  /// The one fade of the text, restarted by every change.
  QVariantAnimation* textFade() const;
  /// The selectable text inside the scroll area.
  StreamingTextView* textView() const;
  bool showsError() const;
  QString errorLine() const;
  bool showsDivider() const;
  bool showsButtonRow() const;
  QAbstractButton* insertButton() const { return m_insert; }
  QAbstractButton* copyButton() const { return m_copy; }
  QAbstractButton* tryAgainButton() const { return m_tryAgain; }
  QScrollArea* scrollArea() const;
  ScrollIndicator* scrollIndicator() const { return m_indicator; }
  GlowEffect* glow() const { return m_glow; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyState(std::optional<GenerationRunStatus> previousStatus);
  /// Measures the new text and keeps its end in view.
  void followText();
  void measureHeight();
  void focusRequestChanged();

  QPointer<FocusStateManager> m_focusManager;
  Inputs m_inputs;
  Callbacks m_callbacks;
  double m_contentHeight = 0;
  // The text on display starts empty and equals the result text from its first change on.
  bool m_showsResultText = false;
  ResultScrollArea* m_scroll;
  ScrollIndicator* m_indicator;
  StreamingTextView* m_text;
  QLabel* m_error;
  Divider* m_divider;
  QWidget* m_buttonRow;
  QAbstractButton* m_insert;
  QAbstractButton* m_copy;
  QAbstractButton* m_tryAgain;
  GlowEffect* m_glow;
  QVariantAnimation* m_glowFade;
};

}  // namespace penwhisk
