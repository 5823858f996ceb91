#include "common/observable/observable.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tarsel::common::observable {
namespace {

using namespace std::chrono_literals;

TEST(ObservableTest, EverySubscriberGetsItemsInOrder) {
  auto source = std::make_shared<Channel<int>>(0);
  auto stream = Observable<int>::NewObservable(source);
  auto a = stream->Subscribe();
  auto b = stream->Subscribe();
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(source->Send(i));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ((*a)->Receive(), i);
    EXPECT_EQ((*b)->Receive(), i);
  }
  source->Close();
  stream->WaitStopped();
}

TEST(ObservableTest, SubscriberThatStopsReadingNeverBlocksTheSource) {
  auto source = std::make_shared<Channel<int>>(0);
  auto stream = Observable<int>::NewObservable(source);
  auto stalled = stream->Subscribe();
  auto reader = stream->Subscribe();
  ASSERT_TRUE(stalled && reader);
  // Far more than the stalled queue holds; each Send returns once the distributor took it.
  // The reader drains between batches so only the stalled queue overflows.
  const int batch = static_cast<int>(kSubscriberCapacity);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < batch; ++i)
      ASSERT_TRUE(source->Send(round * batch + i));
    for (int i = 0; i < batch; ++i)
      EXPECT_EQ((*reader)->Receive(), round * batch + i);
  }
  // The stalled subscriber kept the first 200 and lost the rest.
  int kept = 0;
  while (auto v = (*stalled)->TryReceive())
    EXPECT_EQ(*v, kept++);
  EXPECT_EQ(kept, static_cast<int>(kSubscriberCapacity));
  source->Close();
  stream->WaitStopped();
}

TEST(ObservableTest, UnSubscribeClosesQueueOnceAndCloseEndsStream) {
  auto source = std::make_shared<Channel<int>>(0);
  auto stream = Observable<int>::NewObservable(source);
  auto sub = stream->Subscribe();
  auto other = stream->Subscribe();
  ASSERT_TRUE(sub && other);
  stream->UnSubscribe(*sub);
  EXPECT_TRUE((*sub)->closed());
  EXPECT_EQ((*sub)->Receive(), std::nullopt);
  stream->UnSubscribe(*sub);  // not registered any more: ignored
  ASSERT_TRUE(source->Send(1));
  EXPECT_EQ((*other)->Receive(), 1);

  source->Close();
  stream->WaitStopped();
  EXPECT_TRUE((*other)->closed());
  auto late = stream->Subscribe();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "observable is closed");
}

TEST(ChannelTest, HandOverWaitsForReceiver) {
  Channel<int> channel(0);
  EXPECT_FALSE(channel.TrySend(1));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    channel.Send(7);
    sent = true;
  });
  EXPECT_EQ(channel.ReceiveFor(5s), 7);
  sender.join();
  EXPECT_TRUE(sent);
  channel.Close();
  EXPECT_FALSE(channel.Send(8));
}

}  // namespace
}  // namespace tarsel::common::observable
