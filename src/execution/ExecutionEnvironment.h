#pragma once

#include <QDateTime>
#include <functional>
#include <string>

#include "capture/AttributedText.h"
#include "capture/InsertionOutcome.h"
#include "llm/TextStream.h"
#include "platform/Element.h"

namespace penwhisk {

class Pasteboard;
class Workspace;

/// The services an executor runs on. `standard()` wires the process's shared instances; tests
/// put scripted ones in their place.
struct ExecutionEnvironment {
  using Completion = std::function<void()>;
  /// Runs on the main thread when an insertion has ended, with how it ended.
  using InsertionDone = std::function<void(InsertionOutcome)>;

  /// The language model's answer for a system prompt and a user prompt. Main thread.
  std::function<TextStream(const std::string& systemPrompt, const std::string& userPrompt)>
      generateStream;
  /// Insertion at the caret of an element; `done` runs on the main thread when it has ended.
  std::function<void(const std::string& text, const ElementRef& element, InsertionDone done)>
      insertText;
  std::function<void(const AttributedText& text, const ElementRef& element, InsertionDone done)>
      insertAttributedText;
  /// The general pasteboard. Main thread.
  Pasteboard* pasteboard = nullptr;
  /// Installed applications, for their display names. Any thread.
  const Workspace* workspace = nullptr;
  /// The current local date and time.
  std::function<QDateTime()> now;

  /// The language-model manager, the capture service, and the platform's pasteboard and
  /// workspace. The shared instances are looked up when first used, not here.
  static ExecutionEnvironment standard();
};

}  // namespace penwhisk
