#pragma once

#include <optional>
#include <string>

namespace penwhisk {

/// The errors raised by the language-model layer itself. `openAIError` carries what the server
/// (or the provider) said, and that text is what the person sees; the other cases show the
/// generic failure text of their domain and code.
class LLMError final {
 public:
  enum class Kind { openAIError, modelNotLoaded, noProviderSelected };

  static constexpr const char* kDomain = "Penwhisk.LLMError";

  static LLMError openAIError(std::string message) {
    return LLMError(Kind::openAIError, std::move(message));
  }
  static LLMError modelNotLoaded() { return LLMError(Kind::modelNotLoaded, {}); }
  static LLMError noProviderSelected() { return LLMError(Kind::noProviderSelected, {}); }

  Kind kind() const { return m_kind; }
  /// The server's or the provider's own text; empty for the cases without a message.
  const std::string& message() const { return m_message; }
  /// 0, 2 or 3; no case has the code 1.
  int code() const;
  /// The text shown to the person and written to the log: the message of `openAIError`
  /// ("Incorrect API key provided (401)"), else "The operation couldn’t be completed.
  /// (Penwhisk.LLMError error <code>.)".
  std::string description() const;

  bool operator==(const LLMError&) const = default;

 private:
  LLMError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

  Kind m_kind;
  std::string m_message;
};

/// Any error that ends a stream or a load: an `LLMError`, or an error from below the layer
/// (transport, JSON writer, model runtime, tokenizer) that reaches the consumer unchanged with its
/// own domain and description.
class ProviderError final {
 public:
  // Implicit on purpose: an LLMError is a ProviderError wherever one is expected.
  ProviderError(LLMError error);  // NOLINT(google-explicit-constructor)
  ProviderError(std::string domain, int code, std::string description);

  static constexpr const char* kTransportDomain = "Penwhisk.TransportError";

  /// A network failure: connection, TLS, time-out, broken body. `code` is libcurl's.
  static ProviderError transport(int code, std::string description) {
    return ProviderError(kTransportDomain, code, std::move(description));
  }

  const std::string& domain() const { return m_domain; }
  int code() const { return m_code; }
  /// The text shown to the user.
  const std::string& description() const { return m_description; }
  /// The LLMError this is, when it is one.
  const std::optional<LLMError>& llmError() const { return m_llmError; }
  bool isLLMError(LLMError::Kind kind) const { return m_llmError && m_llmError->kind() == kind; }

  bool operator==(const ProviderError&) const = default;

 private:
  std::optional<LLMError> m_llmError;
  std::string m_domain;
  int m_code = 0;
  std::string m_description;
};

}  // namespace penwhisk
