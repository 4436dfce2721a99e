/*
 * Adapts a PreviewActionExecutor to the GenerationRun interface. Both the executor's status and
 * text-change signals re-emit as changed, and the executor's status kind maps one to one onto
 * GenerationRunStatus. setUserInput, execute, insertText and reset forward to it. The executor is
 * held through a QPointer, so each member checks it first; once it is destroyed, they return not
 * started, empty text or an empty description, or do nothing.
 */
#include "overlay/views/PreviewExecutorRun.h"

#include "execution/PreviewActionExecutor.h"

namespace penwhisk {

PreviewExecutorRun::PreviewExecutorRun(PreviewActionExecutor* executor, QObject* parent)
    : GenerationRun(parent), m_executor(executor) {
  // A null executor gets no connections, so the run never reports a change.
  if (executor != nullptr) {
    connect(executor, &ActionExecutor::generationStatusChanged, this, &GenerationRun::changed);
    connect(executor, &PreviewActionExecutor::generatedTextChanged, this, &GenerationRun::changed);
  }
}

GenerationRunStatus PreviewExecutorRun::generationStatus() const {
  if (!m_executor) {
    return GenerationRunStatus::notStarted;
  }
  switch (m_executor->generationStatus().kind()) {
    case GenerationStatus::Kind::notStarted:
      return GenerationRunStatus::notStarted;
    case GenerationStatus::Kind::generating:
      return GenerationRunStatus::generating;
    case GenerationStatus::Kind::completed:
      return GenerationRunStatus::completed;
    case GenerationStatus::Kind::failed:
      return GenerationRunStatus::failed;
  }
  // Reached only for a kind outside the listed cases.
  return GenerationRunStatus::notStarted;
}

const std::string& PreviewExecutorRun::generatedText() const {
  // A static empty string keeps the returned reference valid when there is no executor.
  static const std::string kNone;
  return m_executor ? m_executor->generatedText() : kNone;
}

std::string PreviewExecutorRun::errorDescription() const {
  if (!m_executor) {
    return {};
  }
  const auto& error = m_executor->generationStatus().error();
  // A status without an error gives an empty description.
  return error ? error->description() : std::string();
}

void PreviewExecutorRun::setUserInput(const std::string& text) {
  if (m_executor) {
    m_executor->setUserInput(text);
  }
}

void PreviewExecutorRun::execute() {
  if (m_executor) {
    m_executor->execute();
  }
}

void PreviewExecutorRun::insertText(const std::string& text) {
  if (m_executor) {
    m_executor->insertText(text);
  }
}

void PreviewExecutorRun::reset() {
  if (m_executor) {
    m_executor->reset();
  }
}

}  // namespace penwhisk
