#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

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
  /// after an error it ends this stream with that error, logs it and leaves the status to the
  /// reader. The model's stream is read on `runContext()`, so ending the run (`cancel()`, a new
  /// run) lets go of it. Call on the main thread, after `beginRun()`.
  TextStream streamGeneratedText();
  /// "Here is the user's input, …<user_input>\n" + the input value + "\n</user_input>".
  /// Main thread.
  std::string userInputBlock() const;
  /// Fills every tag of `promptTemplate` from the snapshot, the input, the frontmost
  /// application and the clock, and logs the result. Main thread: it reads `userInput`.
  std::string bakePrompt(const std::string& promptTemplate) const;

  void cancel() override;

 protected:
  /// Starts a new run: the streams, status and pieces of earlier runs are dropped from now on.
  /// Main thread.
  void beginRun();
  /// Ends the current run's streams without starting another: they are let go of at once
  /// (which closes the model's connection) and nothing more of them is delivered. Main thread.
  void dropRun();
  bool isCurrentRun(std::uint64_t run) const { return run == m_run; }
  std::uint64_t currentRun() const { return m_run; }
  /// The object the current run's streams are consumed on; it lives until the run is dropped,
  /// so destroying it is what lets go of them. Null when no run is under way.
  QObject* runContext() const { return m_runContext.get(); }
  /// Logs a failed run with its cause: the action, the error's domain and code and the
  /// provider's message (anything that looks like a key is left out).
  void logFailure(const ProviderError& error) const;

 private:
  /// The same, on the typed input given: a run bakes off the main thread on a copy taken when
  /// it started, since the window may write `userInput` meanwhile (Return during a run).
  std::string bakePrompt(const std::string& promptTemplate,
                         const std::optional<std::string>& typedInput) const;
  std::string userInputBlock(const std::optional<std::string>& typedInput) const;
  /// The selected text for a text-selection action, the typed input otherwise; "" when absent.
  std::string inputValue(const std::optional<std::string>& typedInput) const;

  std::uint64_t m_run = 0;
  std::unique_ptr<QObject> m_runContext;
};

}  // namespace penwhisk
