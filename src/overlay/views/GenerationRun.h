#pragma once

#include <QObject>
#include <string>

namespace penwhisk {

/// The state of one preview run as the generation window shows it.
enum class GenerationRunStatus { notStarted, generating, completed, failed };

/// The language model a run asks, as far as the window tells the user: ready, still being read,
/// or still being downloaded. A run that has no text yet waits for it.
struct ModelReadiness {
  enum class Kind { ready, loading, downloading };
  Kind kind = Kind::ready;
  /// The download's whole percentage, 0 to 100; only for `downloading`.
  int percentCompleted = 0;

  bool operator==(const ModelReadiness&) const = default;
};

/// What the generation window observes of a preview run and what it asks of it. The window
/// manager wraps the run's executor in one of these; every change of status, text or model
/// readiness is announced with `changed()` on the main thread.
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
  /// The state of the model the run asks; ready when the run does not know it.
  virtual ModelReadiness modelReadiness() const { return {}; }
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
