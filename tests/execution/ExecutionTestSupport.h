#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "execution/ActionExecutor.h"
#include "execution/ExecutionEnvironment.h"
#include "execution/OverlayPanels.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeWorkspace.h"

namespace penwhisk::testing {

/// The GUI application the executors post to and the Markdown renderer needs.
inline void ensureGuiApp() {
  static int argc = 1;
  static char name[] = "execution_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) {
    new QGuiApplication(argc, argv);
  }
}

/// Runs the main thread's event loop until `done` holds or the time runs out.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

/// A language model that answers from scripts, one per request, and records the prompts.
class ScriptedModel {
 public:
  struct Script {
    std::vector<std::string> pieces;
    std::optional<ProviderError> error;  // ends the stream with it after the pieces
    bool held = false;                   // leave the stream open; the test drives `open`

    static Script answer(std::vector<std::string> pieces) { return {std::move(pieces), {}, false}; }
    static Script failing(std::vector<std::string> pieces, ProviderError error) {
      return {std::move(pieces), std::move(error), false};
    }
    static Script open(std::vector<std::string> pieces) { return {std::move(pieces), {}, true}; }
  };
  struct Request {
    std::string systemPrompt;
    std::string userPrompt;
  };

  std::function<TextStream(const std::string&, const std::string&)> function() {
    return [this](const std::string& system, const std::string& user) {
      requests.push_back({system, user});
      Script script = scripts.empty() ? Script{} : scripts.front();
      if (!scripts.empty()) {
        scripts.pop_front();
      }
      auto [stream, producer] = TextStream::make();
      for (const std::string& piece : script.pieces) {
        producer.yield(piece);
      }
      if (script.held) {
        open.push_back(producer);
      } else if (script.error) {
        producer.finish(*script.error);
      } else {
        producer.finish();
      }
      return stream;
    };
  }

  std::deque<Script> scripts;
  std::vector<Request> requests;
  std::vector<TextStreamProducer> open;
};

/// Records insertions; completes them at once with `outcome` unless `holdCompletion` is set.
class InsertionRecorder {
 public:
  struct Insertion {
    std::string text;
    std::optional<std::string> html;  // set for rich-text insertions
    ElementRef element;
  };

  void install(ExecutionEnvironment& env) {
    env.insertText = [this](const std::string& text, const ElementRef& element,
                            ExecutionEnvironment::InsertionDone done) {
      insertions.push_back({text, std::nullopt, element});
      finish(std::move(done));
    };
    env.insertAttributedText = [this](const AttributedText& text, const ElementRef& element,
                                      ExecutionEnvironment::InsertionDone done) {
      insertions.push_back({text.plainText, text.html, element});
      finish(std::move(done));
    };
  }

  std::vector<Insertion> insertions;
  InsertionOutcome outcome = InsertionOutcome::inserted;
  bool holdCompletion = false;
  std::vector<ExecutionEnvironment::Completion> pending;

 private:
  void finish(ExecutionEnvironment::InsertionDone done) {
    auto complete = [done = std::move(done), outcome = outcome] {
      if (done) {
        done(outcome);
      }
    };
    if (holdCompletion) {
      pending.push_back(std::move(complete));
    } else {
      complete();
    }
  }
};

/// Every status an executor announces, and the generated text at the end of each change.
class StatusRecorder {
 public:
  explicit StatusRecorder(ActionExecutor& executor) {
    QObject::connect(&executor, &ActionExecutor::generationStatusChanged,
                     [this](const GenerationStatus& status) { statuses.push_back(status.kind()); });
  }
  /// The announced statuses with repeats of the same status in a row folded into one.
  std::vector<GenerationStatus::Kind> distinct() const {
    std::vector<GenerationStatus::Kind> out;
    for (const auto kind : statuses) {
      if (out.empty() || out.back() != kind) {
        out.push_back(kind);
      }
    }
    return out;
  }
  std::vector<GenerationStatus::Kind> statuses;
};

class RecordingPanels final : public OverlayPanels {
 public:
  void hideAllWindows() override { ++hideCount; }
  int hideCount = 0;
};

/// An environment of fakes: scripted model, recorded insertions, in-memory pasteboard and
/// workspace, and a fixed clock.
struct FakeEnvironment {
  FakeEnvironment() {
    env.generateStream = model.function();
    inserter.install(env);
    env.pasteboard = &pasteboard;
    env.workspace = &workspace;
    env.now = [this] { return now; };
  }

  ScriptedModel model;
  InsertionRecorder inserter;
  FakePasteboard pasteboard;
  FakeWorkspace workspace;
  QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
  ExecutionEnvironment env;
};

}  // namespace penwhisk::testing
