/*
 * Stores the state shared by every executor and announces each status change; every run starts at
 * notStarted.
 */
#include "execution/BaseActionExecutor.h"

#include <stdexcept>

namespace penwhisk {

BaseActionExecutor::BaseActionExecutor(Action action, CursorInfo cursorInfo,
                                       std::optional<std::string> userInput,
                                       ExecutionEnvironment environment)
    : m_action(std::move(action)),
      m_cursorInfo(std::move(cursorInfo)),
      m_userInput(std::move(userInput)),
      m_generationStatus(GenerationStatus::notStarted()),
      m_environment(std::move(environment)) {}

void BaseActionExecutor::setGenerationStatus(GenerationStatus value) {
  m_generationStatus = std::move(value);
  // Emitted on every assignment, even one equal to the current status, so listeners see each step.
  emit generationStatusChanged(m_generationStatus);
}

void BaseActionExecutor::execute(Completion) {
  throw std::logic_error("execute() must be implemented by subclasses");
}

}  // namespace penwhisk
