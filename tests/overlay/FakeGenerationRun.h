#pragma once

#include <string>
#include <vector>

#include "overlay/views/GenerationRun.h"

namespace penwhisk::test {

/// A preview run driven by the test: it records what the window asks of it, and the test moves
/// its status and text.
class FakeGenerationRun final : public GenerationRun {
 public:
  GenerationRunStatus generationStatus() const override { return m_status; }
  const std::string& generatedText() const override { return m_text; }
  std::string errorDescription() const override { return m_error; }
  ModelReadiness modelReadiness() const override { return m_readiness; }
  void setUserInput(const std::string& text) override { userInputs.push_back(text); }
  void execute() override { ++executeCalls; }
  void insertText(const std::string& text) override { insertedTexts.push_back(text); }
  void reset() override {
    ++resetCalls;
    set(GenerationRunStatus::notStarted, "");
  }

  /// Moves the run to `status` with `text` and announces the change.
  void set(GenerationRunStatus status, std::string text, std::string error = {}) {
    m_status = status;
    m_text = std::move(text);
    m_error = std::move(error);
    emit changed();
  }

  /// Moves the model the run waits for and announces the change.
  void setReadiness(ModelReadiness readiness) {
    m_readiness = readiness;
    emit changed();
  }

  std::vector<std::string> userInputs;
  std::vector<std::string> insertedTexts;
  int executeCalls = 0;
  int resetCalls = 0;

 private:
  GenerationRunStatus m_status = GenerationRunStatus::notStarted;
  std::string m_text;
  std::string m_error;
  ModelReadiness m_readiness;
};

}  // namespace penwhisk::test
