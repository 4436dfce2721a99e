#pragma once

#include <memory>

#include "execution/ActionExecutor.h"
#include "execution/ExecutionEnvironment.h"

namespace penwhisk {

/// Holds what every run has: the action, the snapshot, the typed input and the status. Has no
/// run of its own.
class BaseActionExecutor : public ActionExecutor,
                           public std::enable_shared_from_this<BaseActionExecutor> {
  Q_OBJECT

 public:
  BaseActionExecutor(Action action, CursorInfo cursorInfo, std::optional<std::string> userInput,
                     ExecutionEnvironment environment);

  const Action& action() const override { return m_action; }
  const CursorInfo& cursorInfo() const override { return m_cursorInfo; }
  const std::optional<std::string>& userInput() const override { return m_userInput; }
  void setUserInput(std::optional<std::string> value) override { m_userInput = std::move(value); }
  const GenerationStatus& generationStatus() const override { return m_generationStatus; }
  void setGenerationStatus(GenerationStatus value) override;

  /// Only the concrete executors run.
  void execute(Completion done) override;

 protected:
  const ExecutionEnvironment& environment() const { return m_environment; }
  template <typename T>
  std::shared_ptr<T> sharedAs() {
    return std::static_pointer_cast<T>(shared_from_this());
  }

 private:
  const Action m_action;
  const CursorInfo m_cursorInfo;
  std::optional<std::string> m_userInput;
  GenerationStatus m_generationStatus;
  const ExecutionEnvironment m_environment;
};

}  // namespace penwhisk
