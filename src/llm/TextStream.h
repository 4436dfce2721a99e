#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llm/LLMError.h"

class QObject;

namespace penwhisk {

/// One item taken from a stream: a text piece, the normal end, or the end with an error.
class StreamItem final {
 public:
  enum class Kind { piece, end, error };

  static StreamItem piece(std::string text) { return StreamItem(Kind::piece, std::move(text), {}); }
  static StreamItem end() { return StreamItem(Kind::end, {}, {}); }
  static StreamItem failure(ProviderError error) {
    return StreamItem(Kind::error, {}, std::move(error));
  }

  Kind kind() const { return m_kind; }
  bool isPiece() const { return m_kind == Kind::piece; }
  bool isEnd() const { return m_kind == Kind::end; }
  bool isError() const { return m_kind == Kind::error; }
  const std::string& text() const { return m_text; }
  std::string& text() { return m_text; }
  /// Present exactly when kind() is error.
  const std::optional<ProviderError>& error() const { return m_error; }

 private:
  StreamItem(Kind kind, std::string text, std::optional<ProviderError> error)
      : m_kind(kind), m_text(std::move(text)), m_error(std::move(error)) {}

  Kind m_kind;
  std::string m_text;
  std::optional<ProviderError> m_error;
};

namespace detail {
struct TextStreamState;
struct TextStreamConsumerToken;
struct TextStreamProducerToken;
}  // namespace detail

/// The producer end of a stream. Thread-safe; `yield` never waits. A stream ends once: the first
/// `finish` wins and later calls do nothing. When the last copy of a producer goes away without
/// finishing, the stream ends with an error of the domain "Penwhisk.TextStream" so that a
/// consumer never waits forever.
class TextStreamProducer final {
 public:
  /// Appends one piece. Returns false when the stream has ended or its consumer has gone away
  /// (the piece is dropped); the producer should then stop.
  bool yield(std::string piece) const;
  /// Ends the stream normally.
  void finish() const;
  /// Ends the stream with `error`.
  void finish(ProviderError error) const;
  /// Whether a consumer still takes pieces (false once it has gone away or the stream ended).
  bool isConsumed() const;
  /// Runs `onCancelled` once, on the thread where it happens, when the consumer goes away before
  /// the end (every handle dropped in blocking use, the `consume()` context destroyed, or
  /// `TextStream::cancel()`); at once when it already has. Never runs after the end. Keep it short
  /// and thread-safe: it is how a request learns to stop.
  void onCancel(std::function<void()> onCancelled) const;

 private:
  friend class TextStream;
  explicit TextStreamProducer(std::shared_ptr<detail::TextStreamProducerToken> token)
      : m_token(std::move(token)) {}
  std::shared_ptr<detail::TextStreamProducerToken> m_token;
};

/// The consumer end of a stream of text pieces: the producer never waits, ends normally or with an
/// error. Meant for one consumer; copies share the same stream. Consume it either from a worker
/// thread with the blocking `next()`, or from a thread with an event loop through `consume()`.
/// The consumer goes away, and the producer is told to stop (`TextStreamProducer::onCancel`),
/// when every copy is dropped before `consume()` was called, when the context of `consume()` is
/// destroyed, or at `cancel()`.
class TextStream final {
 public:
  /// A new stream and its producer.
  static std::pair<TextStream, TextStreamProducer> make();
  /// A stream that has already ended with `error`.
  static TextStream failed(ProviderError error);

  /// The next item, waiting for it. After the end, every call returns the same end item.
  /// Must not be mixed with `consume()`.
  StreamItem next();
  /// The next item when one arrives within `timeout`, otherwise nothing.
  std::optional<StreamItem> next(std::chrono::milliseconds timeout);

  using PieceHandler = std::function<void(std::string piece)>;
  /// Called once with nothing for the normal end, or with the error.
  using EndHandler = std::function<void(std::optional<ProviderError> error)>;
  /// Delivers the text by queued calls on the thread of `context`, never from the producer's
  /// thread: pieces that arrive between two deliveries are joined, in order, into one `onPiece`
  /// call, at most one per `kDeliveryInterval`, so a fast producer cannot flood the event loop.
  /// `onEnd` follows the last text. When `context` is destroyed the remaining items are dropped
  /// and the producer is cancelled; dropping the handles does neither. Call at most once, and
  /// not after `next()`.
  void consume(QObject* context, PieceHandler onPiece, EndHandler onEnd);
  /// `consume()` on `context` that passes every piece and the end on to `target`; when the
  /// consumer of `target` goes away, this stream is cancelled in turn.
  void forwardTo(QObject* context, TextStreamProducer target);
  /// The consumer stops: nothing more is delivered (not even the end), and the producer is
  /// cancelled. Any thread; later calls do nothing.
  void cancel();

  /// The shortest time between two deliveries of `consume()`: about one display frame.
  static constexpr std::chrono::milliseconds kDeliveryInterval{16};

  /// Waits for the end and returns every piece with the final error, if any (tests, direct runs).
  struct Collected {
    std::vector<std::string> pieces;
    std::optional<ProviderError> error;
    std::string text() const;
  };
  Collected collect();

 private:
  explicit TextStream(std::shared_ptr<detail::TextStreamConsumerToken> token)
      : m_token(std::move(token)) {}
  std::shared_ptr<detail::TextStreamConsumerToken> m_token;
};

}  // namespace penwhisk
