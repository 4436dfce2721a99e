#pragma once

#include "execution/GenerativeActionExecutor.h"

namespace penwhisk {

/// Streams the answer into `generatedText`, which the generation window shows as it grows;
/// the user then inserts it, copies it, runs again or resets.
class PreviewActionExecutor final : public GenerativeActionExecutor {
  Q_OBJECT

 public:
  PreviewActionExecutor(Action action, CursorInfo cursorInfo, std::optional<std::string> userInput,
                        ExecutionEnvironment environment = ExecutionEnvironment::standard());

  const std::string& generatedText() const { return m_generatedText; }
  /// Main thread only; announced on every assignment.
  void setGeneratedText(std::string value);

  /// One streamed run; does nothing while a run is generating. A finished, failed or reset
  /// executor runs again with its text cleared.
  void execute(Completion done = {}) override;
  /// Inserts `text` (or `generatedText` when absent) at the snapshot's element, as rich text
  /// when it looks like Markdown. Does nothing without an element, and leaves the target alone
  /// for an empty text. Returns at once; `done` (optional) runs on the main thread once the
  /// insertion has ended, with its outcome.
  void insertText(std::optional<std::string> text = std::nullopt,
                  ExecutionEnvironment::InsertionDone done = {});
  /// Ends any run with `text` as its whole answer, as if it had streamed in: the text and a
  /// completed status, announced. For an answer that could not be inserted and is offered in
  /// the generation window instead. Main thread.
  void showAnswer(std::string text);
  /// Ends any run as failed with `error` and no text, announced: for a run that failed
  /// elsewhere (a direct run) and is shown in the generation window. Main thread.
  void showFailure(ProviderError error);
  /// Back to notStarted with an empty text (queued on the main thread). A run still streaming
  /// is let go of at once: its connection closes and nothing more of it is shown.
  void reset();

 signals:
  void generatedTextChanged(const std::string& text);

 private:
  std::string m_generatedText;
};

}  // namespace penwhisk
