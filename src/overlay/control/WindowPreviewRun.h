#pragma once

#include <functional>
#include <memory>

#include "overlay/views/GenerationRun.h"
#include "overlay/views/PreviewExecutorRun.h"

namespace penwhisk {

class PreviewActionExecutor;

/// The preview run the generation window shows, as the window manager hands it over: it keeps
/// the run's executor alive while the window exists (a replaced run streams on into it), gives
/// the focus back to the snapshot's application before an insertion, and hands an answer that
/// could not be pasted there to `onNotInserted`.
class WindowPreviewRun final : public GenerationRun {
  Q_OBJECT

 public:
  /// Gets the run's executor and the text whose insertion did not reach the target.
  using NotInsertedHandler =
      std::function<void(const std::shared_ptr<PreviewActionExecutor>&, const std::string&)>;

  explicit WindowPreviewRun(std::shared_ptr<PreviewActionExecutor> executor,
                            NotInsertedHandler onNotInserted = {}, QObject* parent = nullptr);

  const std::shared_ptr<PreviewActionExecutor>& executor() const { return m_executor; }

  GenerationRunStatus generationStatus() const override { return m_run.generationStatus(); }
  const std::string& generatedText() const override { return m_run.generatedText(); }
  std::string errorDescription() const override { return m_run.errorDescription(); }
  void setUserInput(const std::string& text) override { m_run.setUserInput(text); }
  void execute() override { m_run.execute(); }
  /// The generation window closed itself before this call; the focus it held goes back to the
  /// snapshot's window first, so that the paste keystroke reaches the right application.
  void insertText(const std::string& text) override;
  void reset() override { m_run.reset(); }

 private:
  std::shared_ptr<PreviewActionExecutor> m_executor;
  NotInsertedHandler m_onNotInserted;
  PreviewExecutorRun m_run;
};

}  // namespace penwhisk
