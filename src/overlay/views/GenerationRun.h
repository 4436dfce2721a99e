#pragma once

#include <QObject>
#include <string>

namespace penwhisk {

/// The state of one preview run as the generation window shows it.
enum class GenerationRunStatus { notStarted, generating, completed, failed };

/// What the generation window observes of a preview run and what it asks of it. The window
/// manager wraps the run's executor in one of these; every change of status or text is announced
/// with `changed()` on the main thread.
class GenerationRun : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~GenerationRun() override;

  virtual GenerationRunStatus generationStatus() const = 0;
  /// Empty until the first piece of a run arrives, then the whole answer so far. Read on every
  /// piece, so it is not copied.
  virtual const std::string& generatedText() const = 0;
  /// The error's localized description while the run has failed.
  virtual std::string errorDescription() const = 0;
  /// The typed instruction, written before each run of an action that needs one.
  virtual void setUserInput(const std::string& text) = 0;
  /// Starts a run; returns at once while one is generating.
  virtual void execute() = 0;
  /// Inserts `text` at the caret of the run's snapshot; nothing without a focused element.
  virtual void insertText(const std::string& text) = 0;
  /// Empties the text and goes back to not started.
  virtual void reset() = 0;

 signals:
  void changed();
};

}  // namespace penwhisk
