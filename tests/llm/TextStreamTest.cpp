/*
 * Tests TextStream, a stream of text pieces with one producer that a consumer reads in one of two
 * ways. It can pull on any thread with next() or collect(), or it can use consume(), which queues
 * batched pieces and the end onto a QObject context's thread. The tests check order, that only the
 * first finish counts, the error when the producer goes away, when cancellation reaches onCancel
 * callbacks, timed batching and forwarding between streams. MainThreadGuard posting and LLMError
 * descriptions are tested at the end.
 */
#include "llm/TextStream.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "QtTestApp.h"
#include "llm/MainThread.h"

namespace penwhisk {
namespace {

using namespace std::chrono_literals;

TEST(TextStreamTest, WorkerConsumerSeesPiecesInOrderThenTheEnd) {
  // The producer is copied into the writer thread, so the pieces come from another thread while
  // collect() blocks here until the end.
  auto [stream, producer] = TextStream::make();
  std::thread writer([producer = producer] {
    for (int i = 0; i < 1000; ++i) {
      producer.yield(std::to_string(i));
    }
    producer.finish();
  });
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    expected.push_back(std::to_string(i));
  }
  const auto collected = stream.collect();
  writer.join();
  EXPECT_EQ(collected.pieces, expected);
  EXPECT_FALSE(collected.error);
  // Once the end is reached, every later next() returns the end again rather than blocking.
  EXPECT_TRUE(stream.next().isEnd()) << "the end repeats";
}

// The error from the first finish is kept; the second finish() is ignored, and a yield after the
// end returns false without adding a piece.
TEST(TextStreamTest, EndsWithTheFirstFinishOnly) {
  auto [stream, producer] = TextStream::make();
  producer.yield("a");
  producer.finish(LLMError::openAIError("HTTP Error: 500"));
  producer.finish();
  EXPECT_FALSE(producer.yield("late"));
  const auto collected = stream.collect();
  EXPECT_EQ(collected.pieces, std::vector<std::string>{"a"});
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->llmError(), LLMError::openAIError("HTTP Error: 500"));
}

TEST(TextStreamTest, BlockingNextWakesForAPieceFromAnotherThread) {
  auto [stream, producer] = TextStream::make();
  // A timed next() returns an empty optional when nothing arrives in time; the untimed next()
  // below blocks until the writer's piece comes.
  EXPECT_FALSE(stream.next(20ms));
  std::thread writer([producer = producer] {
    std::this_thread::sleep_for(30ms);
    producer.yield("x");
  });
  const StreamItem item = stream.next();
  writer.join();
  EXPECT_TRUE(item.isPiece());
  EXPECT_EQ(item.text(), "x");
}

TEST(TextStreamTest, ProducerDroppedWithoutFinishingEndsWithAnError) {
  // The producer is destroyed with the lambda's scope without calling finish(), so the stream ends
  // with an error from the TextStream domain after the one piece.
  TextStream stream = [] {
    auto [s, producer] = TextStream::make();
    producer.yield("a");
    return s;
  }();
  const auto collected = stream.collect();
  EXPECT_EQ(collected.pieces.size(), 1u);
  ASSERT_TRUE(collected.error);
  EXPECT_EQ(collected.error->domain(), "Penwhisk.TextStream");
}

TEST(TextStreamTest, ConsumerGoneDropsLaterPiecesAndCancelsTheProducerOnce) {
  auto [stream, producer] = TextStream::make();
  int cancelled = 0;
  producer.onCancel([&] { ++cancelled; });
  EXPECT_TRUE(producer.yield("kept"));
  { TextStream gone = std::move(stream); }
  EXPECT_EQ(cancelled, 1);
  EXPECT_FALSE(producer.yield("dropped"));
  EXPECT_FALSE(producer.isConsumed());
  producer.onCancel([&] { ++cancelled; });
  EXPECT_EQ(cancelled, 2) << "registered after the cancellation: runs at once";
  producer.finish();  // still allowed
}

// Both halves show that a finished stream runs no cancel callbacks, whether its handles are
// destroyed or cancel() is called after the end.
TEST(TextStreamTest, AnEndedStreamCancelsNothing) {
  int cancelled = 0;
  {
    auto [stream, producer] = TextStream::make();
    producer.onCancel([&] { ++cancelled; });
    producer.finish();
  }
  auto [stream, producer] = TextStream::make();
  producer.onCancel([&] { ++cancelled; });
  producer.finish();
  stream.cancel();
  EXPECT_EQ(cancelled, 0);
}

TEST(TextStreamTest, CallbacksRunOnTheContextThreadInOrderJoinedPerDelivery) {
  QtTestApp::ensure();
  auto [stream, producer] = TextStream::make();
  producer.yield("before ");
  QObject context;
  std::vector<std::string> pieces;
  // The outer optional records that the end callback ran; the inner one holds the error it was
  // given, if any.
  std::optional<std::optional<ProviderError>> ended;
  const auto mainThread = std::this_thread::get_id();
  bool allOnMain = true;
  stream.consume(
      &context,
      [&](std::string piece) {
        allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
        pieces.push_back(std::move(piece));
      },
      [&](std::optional<ProviderError> error) { ended = std::move(error); });
  std::string expected = "before ";
  std::thread writer([producer = producer] {
    for (int i = 0; i < 100000; ++i) {
      producer.yield(std::to_string(i) + ",");
    }
    producer.finish(LLMError::modelNotLoaded());
  });
  for (int i = 0; i < 100000; ++i) {
    expected += std::to_string(i) + ",";
  }
  // The writer is joined before any events are processed, so every piece is already queued and the
  // delivery must join them into few calls.
  writer.join();
  EXPECT_TRUE(pieces.empty()) << "delivery is queued, never direct";
  // Pumps the Qt event loop until the end callback has run; the callbacks only run inside this
  // loop.
  QtTestApp::processUntil([&] { return ended.has_value(); });
  ASSERT_TRUE(ended.has_value());
  std::string all;
  for (const auto& piece : pieces) {
    all += piece;
  }
  EXPECT_EQ(all, expected);
  // The piece "before " yielded before consume() may come as its own delivery, so at most two
  // deliveries are allowed.
  EXPECT_LE(pieces.size(), 2u) << "pieces that arrive together are delivered together";
  EXPECT_TRUE(allOnMain);
  ASSERT_TRUE(ended->has_value());
  EXPECT_TRUE((*ended)->isLLMError(LLMError::Kind::modelNotLoaded));
}

TEST(TextStreamTest, DeliveriesComeAtMostOncePerInterval) {
  QtTestApp::ensure();
  auto [stream, producer] = TextStream::make();
  QObject context;
  std::vector<std::chrono::steady_clock::time_point> deliveries;
  std::string all;
  bool ended = false;
  stream.consume(
      &context,
      [&](std::string piece) {
        deliveries.push_back(std::chrono::steady_clock::now());
        all += piece;
      },
      [&](std::optional<ProviderError>) { ended = true; });
  std::size_t written = 0;
  // The writer yields single "x" pieces for 200 ms; `written` is read only after join, so every
  // yield is counted in the expected string.
  std::thread writer([producer = producer, &written] {
    const auto until = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < until) {
      producer.yield("x");
      ++written;
    }
    producer.finish();
  });
  QtTestApp::processUntil([&] { return ended; }, 5s);
  writer.join();
  ASSERT_TRUE(ended);
  ASSERT_GE(deliveries.size(), 2u);
  for (std::size_t i = 1; i < deliveries.size(); ++i) {
    // Consecutive deliveries must be at least kDeliveryInterval apart, with 1 ms allowed for clock
    // jitter.
    EXPECT_GE(deliveries[i] - deliveries[i - 1], TextStream::kDeliveryInterval - 1ms) << i;
  }
  EXPECT_EQ(all, std::string(written, 'x'));
}

TEST(TextStreamTest, ConsumeContextGoneOrCancelCancelsTheProducer) {
  QtTestApp::ensure();
  // The same checks run twice, once cancelling through a handle and once by destroying the consume
  // context.
  for (const bool byCancel : {false, true}) {
    auto [stream, producer] = TextStream::make();
    std::atomic<int> cancelled{0};
    producer.onCancel([&] { ++cancelled; });
    auto context = std::make_unique<QObject>();
    int delivered = 0;
    stream.consume(
        context.get(), [&](std::string) { ++delivered; }, [&](std::optional<ProviderError>) {});
    producer.yield("queued");
    // A copy keeps a handle alive so that cancel() can still be called after the original is moved
    // out and dropped.
    TextStream handle = stream;
    { TextStream dropped = std::move(stream); }
    EXPECT_EQ(cancelled, 0) << "in consume mode dropping a handle changes nothing";
    if (byCancel) {
      handle.cancel();
    } else {
      context.reset();
    }
    EXPECT_EQ(cancelled, 1) << byCancel;
    EXPECT_FALSE(producer.yield("later"));
    producer.finish();
    // Processing events after the cancellation shows that the piece queued before it is never
    // delivered.
    QtTestApp::processFor(40ms);
    EXPECT_EQ(delivered, 0) << byCancel;
  }
}

TEST(TextStreamTest, ForwardingPassesItemsOnAndCancellationBack) {
  QtTestApp::ensure();
  QObject context;
  auto [source, sourceProducer] = TextStream::make();
  auto [outer, outerProducer] = TextStream::make();
  bool sourceCancelled = false;
  sourceProducer.onCancel([&] { sourceCancelled = true; });
  // Items from source are passed to outerProducer on the context's thread, and a cancellation of
  // outer reaches the source's producer.
  source.forwardTo(&context, outerProducer);
  sourceProducer.yield("a");
  sourceProducer.yield("b");
  QtTestApp::processFor(40ms);
  const auto item = outer.next(1000ms);
  ASSERT_TRUE(item && item->isPiece());
  // Both pieces were queued before the events were processed, so they are forwarded as one joined
  // piece.
  EXPECT_EQ(item->text(), "ab");
  EXPECT_FALSE(sourceCancelled);
  outer.cancel();
  EXPECT_TRUE(sourceCancelled);
  EXPECT_FALSE(sourceProducer.yield("c"));
}

TEST(TextStreamTest, DestroyedContextDropsQueuedAndLaterPieces) {
  QtTestApp::ensure();
  auto [stream, producer] = TextStream::make();
  auto context = std::make_unique<QObject>();
  int delivered = 0;
  stream.consume(
      context.get(), [&](std::string) { ++delivered; }, [&](std::optional<ProviderError>) {});
  producer.yield("queued");
  // Destroying the context while a piece is queued cancels the stream, so the producer's next
  // yield fails and nothing is delivered.
  context.reset();
  EXPECT_FALSE(producer.yield("later"));
  producer.finish();
  QtTestApp::processFor(20ms);
  EXPECT_EQ(delivered, 0);
}

TEST(MainThreadGuardTest, RunsPostedWorkOnTheMainThreadOnlyWhileTheOwnerLives) {
  QtTestApp::ensure();
  auto owner = std::make_unique<QObject>();
  const MainThreadGuard guard(owner.get());
  const auto mainThread = std::this_thread::get_id();
  std::vector<std::thread::id> ranOn;
  // The guard is copied into the worker; the posted lambda runs later on the thread that processes
  // Qt events.
  std::thread worker(
      [guard, &ranOn] { guard.post([&] { ranOn.push_back(std::this_thread::get_id()); }); });
  worker.join();
  QtTestApp::processUntil([&] { return !ranOn.empty(); });
  ASSERT_EQ(ranOn.size(), 1u);
  EXPECT_EQ(ranOn.front(), mainThread);

  std::thread late([guard, &ranOn] { guard.post([&] { ranOn.push_back({}); }); });
  late.join();
  // The owner is destroyed after the second post but before events are processed, so the late work
  // never runs.
  owner.reset();
  QtTestApp::processFor(20ms);
  EXPECT_EQ(ranOn.size(), 1u);
}

TEST(LLMErrorTest, DescriptionIsTheServerTextElseTheGenericFailureText) {
  EXPECT_EQ(LLMError::openAIError("Incorrect API key provided (401)").description(),
            "Incorrect API key provided (401)");
  // An empty server text falls back to a generic message that names the error domain and the
  // numeric code.
  EXPECT_EQ(LLMError::openAIError("").description(),
            "The operation couldn\u2019t be completed. (Penwhisk.LLMError error 0.)");
  EXPECT_EQ(LLMError::modelNotLoaded().description(),
            "The operation couldn\u2019t be completed. (Penwhisk.LLMError error 2.)");
  // Converted to ProviderError, the description, domain and code of the LLMError stay the same.
  const ProviderError error = LLMError::noProviderSelected();
  EXPECT_EQ(error.description(),
            "The operation couldn\u2019t be completed. (Penwhisk.LLMError error 3.)");
  EXPECT_EQ(error.domain(), "Penwhisk.LLMError");
  EXPECT_EQ(error.code(), 3);
}

}  // namespace
}  // namespace penwhisk
