#include "llm/TextStream.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace penwhisk::detail {

struct Handlers {
  TextStream::PieceHandler onPiece;
  TextStream::EndHandler onEnd;
};

struct TextStreamState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<StreamItem> pieces;
  std::optional<StreamItem> endItem;  // set once, by the first finish
  bool abandoned = false;             // the consumer went away: drop everything
  // Callback mode: items are posted to `relay`, a private object living on the context's thread,
  // so a post never touches the context itself (which another thread may be destroying).
  QObject* relay = nullptr;
  QPointer<QObject> context;
  std::shared_ptr<Handlers> handlers;

  // Called with `mutex` held.
  void post(StreamItem item) {
    QPointer<QObject> target = context;
    auto deliver = [target, handlers = handlers, relay = relay, item = std::move(item)]() mutable {
      const bool last = !item.isPiece();
      if (target) {
        if (item.isPiece()) {
          handlers->onPiece(std::move(item.text()));
        } else {
          handlers->onEnd(item.error());
        }
      }
      if (last) {
        relay->deleteLater();
      }
    };
    QMetaObject::invokeMethod(relay, std::move(deliver), Qt::QueuedConnection);
  }

  bool push(std::string piece) {
    const std::lock_guard lock(mutex);
    if (endItem || abandoned) {
      return false;
    }
    if (relay != nullptr) {
      post(StreamItem::piece(std::move(piece)));
      return true;
    }
    pieces.push_back(StreamItem::piece(std::move(piece)));
    arrived.notify_one();
    return true;
  }

  void end(StreamItem item) {
    const std::lock_guard lock(mutex);
    if (endItem) {
      return;
    }
    endItem = item;
    if (relay != nullptr) {
      post(std::move(item));
    }
    arrived.notify_all();
  }

  void abandon() {
    const std::lock_guard lock(mutex);
    abandoned = true;
    pieces.clear();
  }
};

struct TextStreamConsumerToken {
  std::shared_ptr<TextStreamState> state;
  ~TextStreamConsumerToken() {
    const std::lock_guard lock(state->mutex);
    // In callback mode the context's lifetime decides, not this handle's.
    if (state->relay == nullptr) {
      state->abandoned = true;
      state->pieces.clear();
    }
  }
};

struct TextStreamProducerToken {
  std::shared_ptr<TextStreamState> state;
  ~TextStreamProducerToken() {
    state->end(StreamItem::failure(
        ProviderError("Penwhisk.TextStream", 1, "The stream's producer ended without finishing.")));
  }
};

}  // namespace penwhisk::detail

namespace penwhisk {

bool TextStreamProducer::yield(std::string piece) const {
  return m_token->state->push(std::move(piece));
}

void TextStreamProducer::finish() const {
  m_token->state->end(StreamItem::end());
}

void TextStreamProducer::finish(ProviderError error) const {
  m_token->state->end(StreamItem::failure(std::move(error)));
}

bool TextStreamProducer::isConsumed() const {
  const std::lock_guard lock(m_token->state->mutex);
  return !m_token->state->abandoned && !m_token->state->endItem;
}

std::pair<TextStream, TextStreamProducer> TextStream::make() {
  auto state = std::make_shared<detail::TextStreamState>();
  auto consumer = std::make_shared<detail::TextStreamConsumerToken>();
  consumer->state = state;
  auto producer = std::make_shared<detail::TextStreamProducerToken>();
  producer->state = state;
  return {TextStream(std::move(consumer)), TextStreamProducer(std::move(producer))};
}

TextStream TextStream::failed(ProviderError error) {
  auto [stream, producer] = make();
  producer.finish(std::move(error));
  return stream;
}

StreamItem TextStream::next() {
  detail::TextStreamState& state = *m_token->state;
  std::unique_lock lock(state.mutex);
  state.arrived.wait(lock, [&] { return !state.pieces.empty() || state.endItem; });
  if (!state.pieces.empty()) {
    StreamItem item = std::move(state.pieces.front());
    state.pieces.pop_front();
    return item;
  }
  return *state.endItem;
}

std::optional<StreamItem> TextStream::next(std::chrono::milliseconds timeout) {
  detail::TextStreamState& state = *m_token->state;
  std::unique_lock lock(state.mutex);
  if (!state.arrived.wait_for(lock, timeout,
                              [&] { return !state.pieces.empty() || state.endItem; })) {
    return std::nullopt;
  }
  if (!state.pieces.empty()) {
    StreamItem item = std::move(state.pieces.front());
    state.pieces.pop_front();
    return item;
  }
  return *state.endItem;
}

void TextStream::consume(QObject* context, PieceHandler onPiece, EndHandler onEnd) {
  auto state = m_token->state;
  if (context == nullptr) {
    state->abandon();  // nobody to deliver to
    return;
  }
  auto* relay = new QObject;
  relay->moveToThread(context->thread());
  std::weak_ptr<detail::TextStreamState> weakState = state;
  // Runs on the context's thread as it is destroyed; later pieces are then not even queued.
  QObject::connect(
      context, &QObject::destroyed, relay,
      [weakState] {
        if (auto alive = weakState.lock()) {
          alive->abandon();
        }
      },
      Qt::DirectConnection);

  const std::lock_guard lock(state->mutex);
  state->relay = relay;
  state->context = context;
  state->handlers =
      std::make_shared<detail::Handlers>(detail::Handlers{std::move(onPiece), std::move(onEnd)});
  while (!state->pieces.empty()) {
    state->post(std::move(state->pieces.front()));
    state->pieces.pop_front();
  }
  if (state->endItem) {
    state->post(*state->endItem);
  }
}

TextStream::Collected TextStream::collect() {
  Collected result;
  for (;;) {
    StreamItem item = next();
    if (item.isPiece()) {
      result.pieces.push_back(std::move(item.text()));
      continue;
    }
    result.error = item.error();
    return result;
  }
}

std::string TextStream::Collected::text() const {
  std::string all;
  for (const auto& piece : pieces) {
    all += piece;
  }
  return all;
}

}  // namespace penwhisk
