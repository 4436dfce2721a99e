#pragma once

#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "overlay/views/GenerationRun.h"
#include "overlay/views/PreviewExecutorRun.h"

namespace penwhisk {

class LLMManager;
class PreviewActionExecutor;

/// The preview run the generation window shows, as the window manager hands it over: it keeps
/// the run's executor alive while the window exists (a replaced run streams on into it), tells
/// the window how far the language model is loaded (a request waits for the load), gives the
/// focus back to the snapshot's application before an insertion, and hands an answer that could
/// not be pasted there to `onNotInserted`.
class WindowPreviewRun final : public GenerationRun {
  Q_OBJECT

 public:
  /// Gets the run's executor and the text whose insertion did not reach the target.
  using NotInsertedHandler =
      std::function<void(const std::shared_ptr<PreviewActionExecutor>&, const std::string&)>;

  /// `llm` may be null: the model then reads as ready.
  explicit WindowPreviewRun(std::shared_ptr<PreviewActionExecutor> executor,
                            LLMManager* llm = nullptr, NotInsertedHandler onNotInserted = {},
                            QObject* parent = nullptr);

  /// How often a download's percentage is read again: its progress moves without an
  /// announcement of the load state.
  static constexpr int kDownloadPollMs = 200;

  const std::shared_ptr<PreviewActionExecutor>& executor() const { return m_executor; }

  GenerationRunStatus generationStatus() const override { return m_run.generationStatus(); }
  const std::string& generatedText() const override { return m_run.generatedText(); }
  std::string errorDescription() const override { return m_run.errorDescription(); }
  ModelReadiness modelReadiness() const override;
  void setUserInput(const std::string& text) override { m_run.setUserInput(text); }
  void execute() override { m_run.execute(); }
  /// The generation window closed itself before this call; the focus it held goes back to the
  /// snapshot's window first, so that the paste keystroke reaches the right application.
  void insertText(const std::string& text) override;
  void reset() override { m_run.reset(); }

 private:
  void modelChanged();

  std::shared_ptr<PreviewActionExecutor> m_executor;
  NotInsertedHandler m_onNotInserted;
  PreviewExecutorRun m_run;
  QPointer<LLMManager> m_llm;
  ModelReadiness m_announced;
  QTimer m_downloadPoll;
};

}  // namespace penwhisk
