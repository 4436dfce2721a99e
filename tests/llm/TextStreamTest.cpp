#include "llm/TextStream.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <memory>
#include <thread>

#include "QtTestApp.h"
#include "llm/MainThread.h"

namespace penwhisk {
namespace {

using namespace std::chrono_literals;

TEST(TextStreamTest, WorkerConsumerSeesPiecesInOrderThenTheEnd) {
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
  EXPECT_TRUE(stream.next().isEnd()) << "the end repeats";
}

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

TEST(TextStreamTest, ConsumerGoneDropsLaterPiecesWithoutStoppingTheProducer) {
  auto [stream, producer] = TextStream::make();
  EXPECT_TRUE(producer.yield("kept"));
  { TextStream gone = std::move(stream); }
  EXPECT_FALSE(producer.yield("dropped"));
  EXPECT_FALSE(producer.isConsumed());
  producer.finish();  // still allowed
}

TEST(TextStreamTest, CallbacksRunOnTheContextThreadInOrder) {
  QtTestApp::ensure();
  auto [stream, producer] = TextStream::make();
  producer.yield("before");
  QObject context;
  std::vector<std::string> pieces;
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
  std::thread writer([producer = producer] {
    for (int i = 0; i < 100; ++i) {
      producer.yield(std::to_string(i));
    }
    producer.finish(LLMError::modelNotLoaded());
  });
  writer.join();
  EXPECT_TRUE(pieces.empty()) << "delivery is queued, never direct";
  QtTestApp::processUntil([&] { return ended.has_value(); });
  ASSERT_TRUE(ended.has_value());
  ASSERT_EQ(pieces.size(), 101u);
  EXPECT_EQ(pieces.front(), "before");
  EXPECT_EQ(pieces.back(), "99");
  EXPECT_TRUE(allOnMain);
  ASSERT_TRUE(ended->has_value());
  EXPECT_TRUE((*ended)->isLLMError(LLMError::Kind::modelNotLoaded));
}

TEST(TextStreamTest, DestroyedContextDropsQueuedAndLaterPieces) {
  QtTestApp::ensure();
  auto [stream, producer] = TextStream::make();
  auto context = std::make_unique<QObject>();
  int delivered = 0;
  stream.consume(
      context.get(), [&](std::string) { ++delivered; }, [&](std::optional<ProviderError>) {});
  producer.yield("queued");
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
  std::thread worker(
      [guard, &ranOn] { guard.post([&] { ranOn.push_back(std::this_thread::get_id()); }); });
  worker.join();
  QtTestApp::processUntil([&] { return !ranOn.empty(); });
  ASSERT_EQ(ranOn.size(), 1u);
  EXPECT_EQ(ranOn.front(), mainThread);

  std::thread late([guard, &ranOn] { guard.post([&] { ranOn.push_back({}); }); });
  late.join();
  owner.reset();
  QtTestApp::processFor(20ms);
  EXPECT_EQ(ranOn.size(), 1u);
}

TEST(LLMErrorTest, DescriptionIsTheGenericFailureTextWithDomainAndCode) {
  EXPECT_EQ(LLMError::openAIError("HTTP Error: 401").description(),
            "The operation couldn\u2019t be completed. (Penwhisk.LLMError error 0.)");
  EXPECT_EQ(LLMError::modelNotLoaded().description(),
            "The operation couldn\u2019t be completed. (Penwhisk.LLMError error 2.)");
  const ProviderError error = LLMError::noProviderSelected();
  EXPECT_EQ(error.description(),
            "The operation couldn\u2019t be completed. (Penwhisk.LLMError error 3.)");
  EXPECT_EQ(error.domain(), "Penwhisk.LLMError");
  EXPECT_EQ(error.code(), 3);
}

}  // namespace
}  // namespace penwhisk
