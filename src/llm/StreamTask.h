#pragma once

#include <memory>
#include <variant>

#include "llm/HttpStreaming.h"
#include "llm/SseFraming.h"
#include "llm/TextStream.h"

namespace penwhisk {

/// Turns one response into the pieces of a stream: judges the status, reads the body as it
/// arrives and ends the stream. Runs on the request's worker thread.
class ResponseReader : public HttpResponseHandler {
 public:
  explicit ResponseReader(TextStreamProducer producer) : m_producer(std::move(producer)) {}

  /// The stream has ended (status refused, end marker, server error); nothing more is read.
  bool hasEnded() const { return m_ended; }
  /// The body is complete and nothing ended the stream before.
  virtual void onEndOfBody() = 0;

  /// Ends the stream with `error` (request or transport failure).
  void fail(ProviderError error);

  /// The most a single event block or object may hold: a server that never ends one would
  /// otherwise grow the buffer until memory runs out.
  static constexpr std::size_t kMaxUnitBytes = 64U << 20;

 protected:
  /// Refuses `status` unless `accepted`: the stream ends with "HTTP Error: " and the code.
  bool judgeStatus(long status, bool accepted);
  /// Ends the stream when a block or object has outgrown `kMaxUnitBytes`. Returns whether
  /// reading goes on.
  bool checkBuffered(std::size_t bytes);
  /// Passes one result on. Returns whether reading goes on.
  bool deliver(BlockResult result);
  void finish();

 private:
  TextStreamProducer m_producer;
  bool m_ended = false;
};

/// The shared server-sent-events reader: statuses 200 to 299, blocks at blank lines, one piece
/// per block from `parser`, the unterminated rest parsed once when the body ends.
class SseResponseReader final : public ResponseReader {
 public:
  using BlockParser = BlockResult (*)(std::string_view block);

  SseResponseReader(TextStreamProducer producer, BlockParser parser)
      : ResponseReader(std::move(producer)), m_parser(parser) {}

  bool onStatus(long status) override;
  bool onBody(std::string_view bytes) override;
  void onEndOfBody() override;

 private:
  BlockParser m_parser;
  SseBlockFramer m_framer;
};

/// Sends `request` (or ends the stream with the error that building it gave) on a worker thread
/// of its own, feeding `reader`, and returns at once. Nothing stops the request early but the
/// reader itself.
void startStreamTask(std::variant<HttpRequest, ProviderError> request, const HttpTimeouts& timeouts,
                     std::unique_ptr<ResponseReader> reader);

}  // namespace penwhisk
