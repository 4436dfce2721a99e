#pragma once

#include <QPointer>

#include "overlay/views/GenerationRun.h"

namespace penwhisk {

class PreviewActionExecutor;

/// The generation window's view of a preview run, over the run's `PreviewActionExecutor`. The
/// executor is owned elsewhere; once it is gone the run reads as not started and ignores
/// requests.
class PreviewExecutorRun final : public GenerationRun {
  Q_OBJECT

 public:
  explicit PreviewExecutorRun(PreviewActionExecutor* executor, QObject* parent = nullptr);

  GenerationRunStatus generationStatus() const override;
  const std::string& generatedText() const override;
  std::string errorDescription() const override;
  void setUserInput(const std::string& text) override;
  void execute() override;
  void insertText(const std::string& text) override;
  void reset() override;

 private:
  QPointer<PreviewActionExecutor> m_executor;
};

}  // namespace penwhisk
