#pragma once

#include <cstdint>

#include "execution/BaseActionExecutor.h"
#include "llm/TextStream.h"

namespace penwhisk {

/// An executor whose run asks the language model: it bakes the action's prompt template and
/// streams the answer.
class GenerativeActionExecutor : public BaseActionExecutor {
  Q_OBJECT

 public:
  using BaseActionExecutor::BaseActionExecutor;

  /// The answer to the baked prompt, piece by piece. Starts a producer that sets the status to
  /// generating, bakes the prompt off the main thread, asks the language model on the main
  /// thread and passes every piece on; after a normal end it sets the status to completed, and
  /// after an error it ends this stream with that error and leaves the status to the reader.
  /// Call on the main thread; the producer is never cancelled.
  TextStream streamGeneratedText();
  /// "Here is the user's input, …<user_input>\n" + the input value + "\n</user_input>".
  /// Main thread.
  std::string userInputBlock() const;
  /// Fills every tag of `promptTemplate` from the snapshot, the input, the frontmost
  /// application and the clock, and logs the result. Main thread: it reads `userInput`.
  std::string bakePrompt(const std::string& promptTemplate) const;

 protected:
  /// Starts a new run: the status and pieces of earlier runs are dropped from now on.
  /// Main thread.
  void beginRun() { ++m_run; }
  bool isCurrentRun(std::uint64_t run) const { return run == m_run; }
  std::uint64_t currentRun() const { return m_run; }

 private:
  /// The same, on the typed input given: a run bakes off the main thread on a copy taken when
  /// it started, since the window may write `userInput` meanwhile (Return during a run).
  std::string bakePrompt(const std::string& promptTemplate,
                         const std::optional<std::string>& typedInput) const;
  std::string userInputBlock(const std::optional<std::string>& typedInput) const;
  /// The selected text for a text-selection action, the typed input otherwise; "" when absent.
  std::string inputValue(const std::optional<std::string>& typedInput) const;

  std::uint64_t m_run = 0;
};

}  // namespace penwhisk
