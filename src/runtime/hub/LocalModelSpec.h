#pragma once

#include <set>
#include <string>

namespace penwhisk::runtime {

/// Which model to load: a repository of the model-hosting service. The local models take their
/// tokenizer from the same repository, with no override and no extra end-of-sequence tokens.
struct LocalModelSpec {
  std::string repositoryId;
  std::set<int> extraEosTokenIds;

  /// The name shown in progress lines: the repository id itself.
  const std::string& modelDisplayName() const { return repositoryId; }
  /// The identifier as the log lines print it: id("<repository id>").
  std::string printedId() const { return "id(\"" + repositoryId + "\")"; }

  /// The three local models, each built once on first use and shared.
  static const LocalModelSpec& llama3_2_1B();
  static const LocalModelSpec& llama3_2_3B();
  static const LocalModelSpec& qwen2_5_7B();
};

}  // namespace penwhisk::runtime
