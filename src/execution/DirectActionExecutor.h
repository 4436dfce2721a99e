#pragma once

#include "execution/GenerativeActionExecutor.h"

namespace penwhisk {

/// Collects the whole answer without showing it and inserts it at the caret as plain text (or
/// leaves it on the pasteboard when the snapshot has no element). Runs once. An empty answer
/// changes nothing.
///
/// An answer that could not be pasted (the target's application had lost the focus) is kept
/// in `answerNotInserted()` for the caller to show, and the run ends failed with
/// `notInsertedError()`: it did not do what was asked, and the user's pasteboard was left
/// alone. So is an answer to a run told that the user typed into the target meanwhile, with
/// `typedMeanwhileError()`, without trying to paste it.
class DirectActionExecutor final : public GenerativeActionExecutor {
  Q_OBJECT

 public:
  DirectActionExecutor(Action action, CursorInfo cursorInfo, std::optional<std::string> userInput,
                       ExecutionEnvironment environment = ExecutionEnvironment::standard());

  /// The error of a run whose answer could not be pasted into its target.
  static ProviderError notInsertedError();
  /// The error of a run whose answer was kept because the user typed into the target.
  static ProviderError typedMeanwhileError();

  /// One collected run: generating, then completed after the insertion, or failed with the
  /// stream's error and nothing inserted, or failed with `notInsertedError()` when the
  /// answer could not be pasted.
  void execute(Completion done = {}) override;
  /// Inserts `text` at the snapshot's element, or, without one, replaces the pasteboard's
  /// contents with it; `done` runs on the main thread afterwards with the outcome.
  void insertGeneratedText(const std::string& text, ExecutionEnvironment::InsertionDone done);
  /// The user typed into the target since the run started: its answer is kept for the caller
  /// to offer, not pasted into their typing. Main thread.
  void offerAnswerInsteadOfPasting();
  /// The whole answer of a run whose insertion did not reach the target; nothing otherwise.
  const std::optional<std::string>& answerNotInserted() const { return m_answerNotInserted; }

 private:
  void keepAnswerNotInserted(const std::string& answer, ProviderError why);

  std::optional<std::string> m_answerNotInserted;
  bool m_offerAnswer = false;
};

}  // namespace penwhisk
