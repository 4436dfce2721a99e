#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "capture/CursorInfo.h"
#include "execution/GenerationStatus.h"
#include "settings/Action.h"

namespace penwhisk {

/// One run of one action on one snapshot. Lives on the main thread and is held by a
/// std::shared_ptr: whoever holds it keeps it alive, and so does every task it starts until
/// that task ends. A generative run ends early only through `cancel()`.
class ActionExecutor : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void()>;

  /// The action being run.
  virtual const Action& action() const = 0;
  /// The snapshot taken when the run was set up.
  virtual const CursorInfo& cursorInfo() const = 0;
  /// The text the user typed, when any.
  virtual const std::optional<std::string>& userInput() const = 0;
  virtual void setUserInput(std::optional<std::string> value) = 0;
  virtual const GenerationStatus& generationStatus() const = 0;
  /// Main thread only; announced on every assignment.
  virtual void setGenerationStatus(GenerationStatus value) = 0;

  /// Starts the run and returns at once; `done` runs on the main thread when the run has
  /// ended. Failures are recorded in `generationStatus`. Call on the main thread.
  virtual void execute(Completion done = {}) = 0;
  /// Stops the run under way when it can be stopped: its stream is let go of at once, which
  /// closes its connection, and nothing more of it arrives (nor its `done`). A run that was
  /// generating ends failed with `cancelledError()`. Nothing for a run that has ended or one
  /// that cannot be stopped. Main thread.
  virtual void cancel() {}
  /// The error of a cancelled run.
  static ProviderError cancelledError() {
    return ProviderError("Penwhisk.ExecutionError", 2, "The run was cancelled.");
  }

 signals:
  void generationStatusChanged(const penwhisk::GenerationStatus& status);
};

}  // namespace penwhisk
