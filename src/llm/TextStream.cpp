/*
 * Joins one producer and one consumer of answer text through a shared, mutex-guarded state. In
 * blocking mode pushed pieces queue in a deque and `next` waits on a condition variable for them
 * or for the end. In callback mode, set by `consume`, pieces merge into one pending text that is
 * posted to a relay object on the context's thread, at most once per `kDeliveryInterval`. The
 * first finish fixes the end item; later finishes and pushes are ignored. Abandoning drops
 * everything and runs the cancel handlers, unless the stream had already ended.
 */
#include "llm/TextStream.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace penwhisk::detail {

struct Handlers {
  TextStream::PieceHandler onPiece;
  TextStream::EndHandler onEnd;
};

struct TextStreamState : std::enable_shared_from_this<TextStreamState> {
  using Clock = std::chrono::steady_clock;

  std::mutex mutex;
  std::condition_variable arrived;
  // Stays empty once callback mode starts: `push` then appends to `pendingText` instead.
  std::deque<StreamItem> pieces;      // blocking mode
  std::optional<StreamItem> endItem;  // set once, by the first finish
  bool abandoned = false;             // the consumer went away: drop everything
  std::vector<std::function<void()>> cancelHandlers;

  // Callback mode: deliveries are posted to `relay`, a private object living on the context's
  // thread, so a post never touches the context itself (which another thread may be destroying).
  // Pieces wait in one pending text; at most one delivery is queued or timed at any moment.
  QObject* relay = nullptr;
  QPointer<QObject> context;
  std::shared_ptr<Handlers> handlers;
  std::string pendingText;
  bool pendingPiece = false;
  bool deliveryScheduled = false;
  bool endDelivered = false;
  // Starts at the clock's epoch, so the first delivery's wait is negative and it runs at once.
  Clock::time_point lastDelivery{};  // touched on the context's thread only

  // Called with `mutex` held.
  void scheduleDelivery() {
    // After the end is delivered the relay is being deleted, so nothing more may be posted to it.
    if (deliveryScheduled || endDelivered) {
      return;
    }
    deliveryScheduled = true;
    QMetaObject::invokeMethod(
        relay, [self = shared_from_this()] { self->deliver(false); }, Qt::QueuedConnection);
  }

  // Runs on the context's thread. Waits for the rest of the interval unless `due`.
  void deliver(bool due) {
    std::unique_lock lock(mutex);
    const auto now = Clock::now();
    const auto wait = TextStream::kDeliveryInterval - (now - lastDelivery);
    // A delivery arriving too soon re-arms itself as a timed one with `due` set, which is never
    // deferred again; pieces pushed meanwhile join `pendingText` without a second post, since
    // `deliveryScheduled` stays true.
    if (!due && !abandoned && wait > Clock::duration::zero()) {
      QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(wait), relay,
                         [self = shared_from_this()] { self->deliver(true); });
      return;
    }
    deliveryScheduled = false;
    lastDelivery = now;
    std::optional<std::string> text;
    if (pendingPiece) {
      text = std::move(pendingText);
      pendingText.clear();
      pendingPiece = false;
    }
    std::optional<StreamItem> end;
    if (endItem && !endDelivered) {
      end = endItem;
      endDelivered = true;
    }
    // Captured under the lock, the handlers are then called without it, so a handler may push into
    // or cancel this or another stream without deadlock.
    const std::shared_ptr<Handlers> deliverTo = abandoned ? nullptr : handlers;
    if (end) {
      handlers.reset();  // the handlers' captures may hold other streams: let them go
    }
    QObject* const finishedRelay = end ? relay : nullptr;
    lock.unlock();

    // `context` is a guarded pointer: once the context is destroyed, it is null and nothing is
    // delivered.
    if (deliverTo && text && context) {
      deliverTo->onPiece(std::move(*text));
    }
    // Checked again because `onPiece` may have cancelled the stream just before.
    if (deliverTo && end && context && !isAbandoned()) {
      deliverTo->onEnd(end->error());
    }
    if (finishedRelay != nullptr) {
      finishedRelay->deleteLater();
    }
  }

  bool isAbandoned() {
    const std::lock_guard lock(mutex);
    return abandoned;
  }

  bool push(std::string piece) {
    const std::lock_guard lock(mutex);
    // The producer reads false as "stop": the stream has ended or its consumer has gone.
    if (endItem || abandoned) {
      return false;
    }
    if (relay != nullptr) {
      pendingText += piece;
      pendingPiece = true;
      scheduleDelivery();
      return true;
    }
    pieces.push_back(StreamItem::piece(std::move(piece)));
    arrived.notify_one();
    return true;
  }

  void end(StreamItem item) {
    std::vector<std::function<void()>> released;
    {
      const std::lock_guard lock(mutex);
      // Only the first finish counts; the producer token's own end on destruction is then a no-op.
      if (endItem) {
        return;
      }
      endItem = std::move(item);
      // The swapped-out handlers are destroyed after the lock is released, when `released` leaves
      // scope.
      released.swap(cancelHandlers);
      if (relay != nullptr) {
        scheduleDelivery();
      }
      arrived.notify_all();
    }
  }

  void abandon() {
    std::vector<std::function<void()>> toRun;
    std::shared_ptr<Handlers> released;
    {
      const std::lock_guard lock(mutex);
      if (abandoned) {
        return;
      }
      abandoned = true;
      pieces.clear();
      pendingText.clear();
      pendingText.shrink_to_fit();
      pendingPiece = false;
      released.swap(handlers);
      // Cancel handlers run only for a stream still in progress; all of them run outside the lock,
      // so they may call back into this state.
      if (!endItem) {
        toRun.swap(cancelHandlers);
      }
    }
    for (const auto& handler : toRun) {
      handler();
    }
  }

  void addCancelHandler(std::function<void()> handler) {
    {
      const std::lock_guard lock(mutex);
      if (endItem) {
        return;
      }
      if (!abandoned) {
        cancelHandlers.push_back(std::move(handler));
        return;
      }
    }
    // A handler added after abandonment runs at once, so a consumer gone before the request starts
    // still stops it.
    handler();
  }
};

struct TextStreamConsumerToken {
  std::shared_ptr<TextStreamState> state;
  ~TextStreamConsumerToken() {
    bool blocking = false;
    {
      const std::lock_guard lock(state->mutex);
      // In callback mode the context's lifetime decides, not this handle's.
      blocking = state->relay == nullptr;
    }
    if (blocking) {
      state->abandon();
    }
  }
};

struct TextStreamProducerToken {
  std::shared_ptr<TextStreamState> state;
  ~TextStreamProducerToken() {
    // Ends the stream with an error unless a finish came first, so a consumer never waits forever
    // on a dropped producer.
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

// True while the consumer still wants pieces: neither abandoned nor ended.
bool TextStreamProducer::isConsumed() const {
  const std::lock_guard lock(m_token->state->mutex);
  return !m_token->state->abandoned && !m_token->state->endItem;
}

void TextStreamProducer::onCancel(std::function<void()> onCancelled) const {
  m_token->state->addCancelHandler(std::move(onCancelled));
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
  // The producer is dropped right after; its destructor's failure is ignored because the end is
  // already set.
  producer.finish(std::move(error));
  return stream;
}

StreamItem TextStream::next() {
  detail::TextStreamState& state = *m_token->state;
  std::unique_lock lock(state.mutex);
  // Queued pieces are returned before the end; once drained, every call returns a copy of the end
  // item.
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
    // Timed out with neither a piece nor the end.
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
  // Lives on the context's thread, so queued deliveries and timers run there.
  relay->moveToThread(context->thread());
  std::weak_ptr<detail::TextStreamState> weakState = state;
  // Runs on the context's thread as it is destroyed; later pieces are then not even kept.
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
  // Pieces that arrived in blocking mode before `consume` are merged into one pending delivery.
  for (auto& item : state->pieces) {
    state->pendingText += item.text();
    state->pendingPiece = true;
  }
  state->pieces.clear();
  // A stream already finished still needs one delivery to call `onEnd`.
  if (state->pendingPiece || state->endItem) {
    state->scheduleDelivery();
  }
}

void TextStream::forwardTo(QObject* context, TextStreamProducer target) {
  std::weak_ptr<detail::TextStreamState> source = m_token->state;
  // Weak: the target must not keep this stream alive, only stop it.
  target.onCancel([source] {
    if (auto alive = source.lock()) {
      alive->abandon();
    }
  });
  consume(
      context, [target](std::string piece) { target.yield(std::move(piece)); },
      [target](std::optional<ProviderError> error) {
        if (error) {
          target.finish(std::move(*error));
        } else {
          target.finish();
        }
      });
}

void TextStream::cancel() {
  m_token->state->abandon();
}

TextStream::Collected TextStream::collect() {
  Collected result;
  for (;;) {
    StreamItem item = next();
    if (item.isPiece()) {
      result.pieces.push_back(std::move(item.text()));
      continue;
    }
    // `error()` is empty for a clean end, so callers tell success from failure here.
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
