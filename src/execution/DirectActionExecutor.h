#pragma once

#include "execution/GenerativeActionExecutor.h"

namespace penwhisk {

/// Collects the whole answer without showing it and inserts it at the caret as plain text (or
/// leaves it on the pasteboard when the snapshot has no element). Runs once.
class DirectActionExecutor final : public GenerativeActionExecutor {
  Q_OBJECT

 public:
  DirectActionExecutor(Action action, CursorInfo cursorInfo, std::optional<std::string> userInput,
                       ExecutionEnvironment environment = ExecutionEnvironment::standard());

  /// One collected run: generating, then completed after the insertion, or failed with the
  /// stream's error and nothing inserted.
  void execute(Completion done = {}) override;
  /// Inserts `text` at the snapshot's element, or, without one, replaces the pasteboard's
  /// contents with it; `done` runs on the main thread afterwards.
  void insertGeneratedText(const std::string& text, Completion done);
};

}  // namespace penwhisk
