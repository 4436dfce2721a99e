#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/HttpStreaming.h"
#include "llm/SseFraming.h"
#include "llm/TextStream.h"

namespace penwhisk {

/// Turns one response into the pieces of a stream: judges the status and the content type,
/// reads the body as it arrives and ends the stream. Runs on the request's worker thread. A
/// refused status, or a reply that is not the expected stream, ends the stream with what the
/// server's body says; an accepted body without a single event ends it with an error too.
class ResponseReader : public HttpResponseHandler {
 public:
  explicit ResponseReader(TextStreamProducer producer) : m_producer(std::move(producer)) {}

  /// The stream has ended (status refused, end marker, server error); nothing more is read.
  bool hasEnded() const { return m_ended; }

  bool onStatus(long status, std::string_view reason, std::string_view contentType) final;
  bool onBody(std::string_view bytes) final;
  /// After a refused status or an unexpected reply: when waiting for its body ends.
  std::optional<std::chrono::steady_clock::time_point> deadline() const final {
    return m_errorBodyDeadline;
  }
  /// The body is complete and nothing ended the stream before.
  void onEndOfBody();
  /// Ends the stream with `error` (request or transport failure); after a refused status or an
  /// unexpected reply, with the reply's own error instead.
  void fail(ProviderError error);
  /// The keys the request carries: no error the stream ends with shows them.
  void setSecrets(std::vector<std::string> secrets) { m_secrets = std::move(secrets); }
  /// How long a refused status waits for the body that explains it.
  void setErrorBodyWait(std::chrono::milliseconds wait) { m_errorBodyWait = wait; }
  /// Runs `onCancelled` when the stream's consumer goes away.
  void onCancel(std::function<void()> onCancelled) const { m_producer.onCancel(onCancelled); }

  /// The most a single event block or object may hold: twice the longest answer, so one event
  /// can carry a whole answer escaped, and a server that never ends one does not grow the
  /// buffer (and the value read from it) without bound.
  static constexpr std::size_t kMaxUnitBytes = 8U << 20;
  /// The most text an answer may hold; real answers stay far below. A server that streams on
  /// without end is stopped here rather than by the transfer's time limit.
  static constexpr std::size_t kMaxAnswerBytes = 4U << 20;
  /// The most bytes an accepted body may hold, events without text (pings, empty deltas) and
  /// each event's framing included: an answer of `kMaxAnswerBytes` sent a few characters per
  /// event stays below it.
  static constexpr std::size_t kMaxBodyBytes = 64U << 20;
  /// The most of an error body that is read for its message.
  static constexpr std::size_t kMaxErrorBodyBytes = 64U << 10;

 protected:
  /// Whether `status` is a successful answer whose body is read by `readAnswer`.
  virtual bool acceptsStatus(long status) const = 0;
  /// The media type of the stream ("text/event-stream"); a reply that names another is not
  /// read as an answer.
  virtual std::string_view mediaType() const = 0;
  /// The next bytes of an accepted body. Returns whether reading goes on.
  virtual bool readAnswer(std::string_view bytes) = 0;
  /// An accepted body is complete: reads what is left of it. The stream then ends.
  virtual void endOfAnswer() = 0;

  /// An event of the stream (a data line, an object) has arrived, whatever it holds.
  void noteEvent() { m_sawEvent = true; }
  bool sawEvent() const { return m_sawEvent; }

  /// Ends the stream when a block or object has outgrown `kMaxUnitBytes`. Returns whether
  /// reading goes on.
  bool checkBuffered(std::size_t bytes);
  /// Passes one result on. Returns whether reading goes on.
  bool deliver(BlockResult result);
  void finish();

 private:
  // What the body is read as: the answer, or the explanation of a refusal or of a reply that
  // is not the expected stream.
  enum class Body { answer, refusal, unexpected };

  void end(std::optional<ProviderError> error);
  void failWithExplanation();

  TextStreamProducer m_producer;
  std::vector<std::string> m_secrets;
  bool m_ended = false;
  std::size_t m_answerBytes = 0;
  std::size_t m_bodyBytes = 0;
  std::chrono::milliseconds m_errorBodyWait = HttpTimeouts{}.errorBody;
  std::optional<std::chrono::steady_clock::time_point> m_errorBodyDeadline;
  bool m_sawEvent = false;
  Body m_body = Body::answer;
  // The response's head and, when it is not read as the answer, the start of its body.
  long m_status = 0;
  std::string m_reason;
  std::string m_contentType;
  std::string m_errorBody;
};

/// The shared server-sent-events reader: statuses 200 to 299, blocks at blank lines, one piece
/// per block from `parser`, the unterminated rest parsed once when the body ends.
class SseResponseReader final : public ResponseReader {
 public:
  using BlockParser = BlockResult (*)(std::string_view block);

  SseResponseReader(TextStreamProducer producer, BlockParser parser)
      : ResponseReader(std::move(producer)), m_parser(parser) {}

 protected:
  bool acceptsStatus(long status) const override { return status >= 200 && status <= 299; }
  std::string_view mediaType() const override { return "text/event-stream"; }
  bool readAnswer(std::string_view bytes) override;
  void endOfAnswer() override;

 private:
  bool readBlock(std::string_view block);

  BlockParser m_parser;
  SseBlockFramer m_framer;
};

/// The error text of a refused response: the server's message and the status ("Incorrect API
/// key provided (401)"), else "HTTP Error: " with the status and its reason.
std::string refusedStatusMessage(long status, std::string_view reason, std::string_view body);

/// The error text of an accepted status whose content type is not the stream's: the server's
/// message and the status when the body is an error report, else what the reply was ("The
/// server sent text/html instead of an answer stream (HTTP 200).").
std::string unexpectedReplyMessage(long status, std::string_view contentType,
                                   std::string_view body);

/// Sends `request` (or ends the stream with the error that building it gave) on a worker thread
/// of its own, feeding `reader`, and returns at once. When the stream's consumer goes away, the
/// request is aborted and its connection closed.
void startStreamTask(std::variant<HttpRequest, ProviderError> request, const HttpTimeouts& timeouts,
                     std::unique_ptr<ResponseReader> reader);

}  // namespace penwhisk
