/*
 * Exercises the broadcaster, its queues and the stream loop on an io_context owned by each
 * fixture, with log events captured so that drops and subscriptions can be asserted. Plain queue
 * tests need no running loop, since publish_sync and try_pop act at once. Tests with a worker
 * thread or streams set up their work first and then call io_.run(), which returns when nothing is
 * left to do. The stream tests use real timers, so they check order and minimum numbers of pings
 * rather than exact ones.
 */
#include "vokmar/http/broadcaster.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/core/log/log.h"
#include "vokmar/http/event_stream.h"

namespace vokmar::http {
namespace {

namespace asio = boost::asio;
namespace log = core::log;

// Captures log events for assertions.
class CaptureSink : public log::Sink {
 public:
  void write(std::string_view, log::Event event) override { events.push_back(std::move(event)); }
  // Compares the value of each event's first field, which holds the event's name; the fields given
  // by the caller follow it.
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& e : events)
      if (e.front().second == log::Value(name)) ++n;
    return n;
  }
  std::vector<log::Event> events;
};

class BroadcasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is shared by the whole process, so the previous one is kept and put back in
    // TearDown for the tests that follow.
    previous_ = log::get_sink();
    sink_ = std::make_shared<CaptureSink>();
    log::set_sink(sink_);
  }
  void TearDown() override { log::set_sink(previous_); }

  RunEventPtr ev(const char* name, int n = 0) { return make_run_event(name, {{"n", n}}); }

  asio::io_context io_;
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<log::Sink> previous_;
};

TEST_F(BroadcasterTest, PublishWithoutSubscribersLeavesNoTrace) {
  EventBroadcaster b(io_.get_executor());
  // Publishing must not create the channel, nor log anything, when nobody listens.
  b.publish_sync("c1", ev("progress"));
  EXPECT_EQ(b.subscriber_count("c1"), 0u);
  EXPECT_FALSE(b.has_channel("c1"));
  EXPECT_TRUE(sink_->events.empty());
}

TEST_F(BroadcasterTest, SubscribersReceiveTheSameRecordsInOrder) {
  EventBroadcaster b(io_.get_executor());
  // Published before anyone subscribed, so it must not turn up in the queues below: there is no
  // replay.
  b.publish_sync("c1", ev("before"));
  auto a = b.subscribe("c1");
  auto c = b.subscribe("c1");
  auto other = b.subscribe("c2");
  auto r1 = ev("one", 1), r2 = ev("two", 2);
  b.publish_sync("c1", r1);
  b.publish_sync("c1", r2);
  for (auto& q : {a, c}) {
    EXPECT_EQ(q->try_pop(), std::optional<RunEventPtr>(r1));  // the very record object
    EXPECT_EQ(q->try_pop(), std::optional<RunEventPtr>(r2));
    EXPECT_FALSE(q->try_pop());
  }
  EXPECT_FALSE(other->try_pop());
  EXPECT_EQ(b.subscriber_count("c1"), 2u);
}

TEST_F(BroadcasterTest, FullQueueDropsIncomingRecordForThatSubscriberOnly) {
  EventBroadcaster b(io_.get_executor());
  auto stalled = b.subscribe("c1");
  auto reader = b.subscribe("c1");
  // `reader` is emptied after each publish and never fills. `stalled` takes records 0 to 999 and
  // refuses 1000 to 1004, hence 1000 queued and 5 warnings.
  for (int i = 0; i < 1005; ++i) {
    b.publish_sync("c1", ev("progress", i));
    ASSERT_TRUE(reader->try_pop());
  }
  EXPECT_EQ(stalled->size(), 1000u);
  EXPECT_EQ(sink_->count("sse.queue_full"), 5);
  EXPECT_EQ((*stalled->try_pop())->data.at("n").as_int64(), 0);  // the oldest stay, the newest were lost
  // The pop above left 999 records, so this one fits and brings the queue back to 1000 without a
  // sixth warning.
  b.publish_sync("c1", ev("progress", 2000));
  EXPECT_EQ(sink_->count("sse.queue_full"), 5);  // room again after one was taken
  EXPECT_EQ(stalled->size(), 1000u);

  // A record without a name is dropped the same way; its warning has no event type.
  b.publish_sync("c1", make_run_event(std::nullopt, {}));
  const auto& last = sink_->events.back();
  EXPECT_EQ(last.size(), 2u);  // event, run_id
}

TEST_F(BroadcasterTest, UnboundedQueueNeverDrops) {
  // A capacity of 0 switches the limit off, so 3000 records pass the default of 1000.
  EventBroadcaster b(io_.get_executor(), 0);
  auto q = b.subscribe("c1");
  for (int i = 0; i < 3000; ++i) b.publish_sync("c1", ev("progress", i));
  EXPECT_EQ(q->size(), 3000u);
  EXPECT_EQ(sink_->count("sse.queue_full"), 0);
}

TEST_F(BroadcasterTest, UnsubscribeSemantics) {
  EventBroadcaster b(io_.get_executor());
  auto a = b.subscribe("c1");
  auto x = b.subscribe("c2");
  b.unsubscribe("c1", x);  // queue of another channel: nothing changes
  EXPECT_EQ(b.subscriber_count("c1"), 1u);
  EXPECT_EQ(b.subscriber_count("c2"), 1u);
  b.unsubscribe("c1", a);
  b.unsubscribe("c1", a);  // second call: nothing, no error
  EXPECT_FALSE(b.has_channel("c1"));
  // The returned queue is discarded, but the broadcaster's list still holds it, so the count
  // logged as the event's last field is 1.
  b.subscribe("c1");
  const auto& last = sink_->events.back();
  EXPECT_EQ(last.front().second, log::Value("sse.subscribe"));
  EXPECT_EQ(last.back().second, log::Value(1));
}

TEST(RunChannels, KindsDoNotShareChannels) {
  EXPECT_NE(run_channel(RunKind::pipeline, "camp-1"), run_channel(RunKind::send, "camp-1"));
  EXPECT_NE(run_channel(RunKind::scout, "x"), run_channel(RunKind::pipeline, "x"));
}

TEST_F(BroadcasterTest, PublishFromWorkerThreadArrivesOnTheLoop) {
  EventBroadcaster b(io_.get_executor());
  auto q = b.subscribe("c1");
  std::thread worker([&] { b.publish_from_any_thread("c1", ev("progress", 7)); });
  // Joining first makes sure the publish has been posted, so the empty queue below shows that
  // delivery waits for the loop and not for the thread.
  worker.join();
  EXPECT_EQ(q->size(), 0u);  // not delivered until the loop runs
  io_.run();
  EXPECT_EQ(q->size(), 1u);
}

// The stream loop: records in order, a ping after a quiet interval, end after "done".
TEST_F(BroadcasterTest, StreamPingsAndEndsAfterDone) {
  EventBroadcaster b(io_.get_executor());
  std::vector<std::string> sent;
  StreamWriter write = [&](std::string_view bytes) -> asio::awaitable<bool> {
    sent.emplace_back(bytes);
    co_return true;
  };
  bool finished = false;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        Subscription sub(b, "c1");
        co_await pump_run_events(sub, write, std::chrono::milliseconds(30));
        finished = true;
      },
      asio::detached);
  asio::steady_timer t(io_);
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        // Yields one turn of the loop, so the stream coroutine spawned first has subscribed before
        // anything is published.
        co_await asio::post(io_, asio::use_awaitable);
        b.publish_sync("c1", ev("progress", 1));
        // 80 ms of silence against a 30 ms ping interval leaves room for at least one ping between
        // the two records.
        t.expires_after(std::chrono::milliseconds(80));
        co_await t.async_wait(asio::use_awaitable);
        b.publish_sync("c1", ev("done", 2));
        // Queued behind "done", which ends the stream, so it must not reach the writer; the check
        // of sent.back() relies on this.
        b.publish_sync("c1", ev("late", 3));
      },
      asio::detached);
  io_.run();
  ASSERT_TRUE(finished);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front(), "event: progress\r\ndata: {\"n\": 1}\r\n\r\n");
  EXPECT_EQ(sent[1], SSE_PING);
  EXPECT_EQ(sent.back(), "event: done\r\ndata: {\"n\": 2}\r\n\r\n");
  EXPECT_FALSE(b.has_channel("c1"));  // unsubscribed on the way out
}

// Comment lines go out every interval even while records keep arriving; the ping still follows a
// quiet interval; every line ends with CR LF.
TEST_F(BroadcasterTest, StreamSendsCommentLinesOnTheirOwnSchedule) {
  EventBroadcaster b(io_.get_executor());
  std::vector<std::string> sent;
  StreamWriter write = [&](std::string_view bytes) -> asio::awaitable<bool> {
    sent.emplace_back(bytes);
    co_return true;
  };
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        Subscription sub(b, "c1");
        // The first interval, 60 ms, is for pings after silence; the second, 20 ms, is for comment
        // lines.
        co_await pump_run_events(sub, write, std::chrono::milliseconds(60), std::chrono::milliseconds(20));
      },
      asio::detached);
  constexpr int kRecords = 30;
  asio::steady_timer t(io_);
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        co_await asio::post(io_, asio::use_awaitable);
        // A record every 5 ms: never a quiet interval, yet several comment intervals in all.
        for (int i = 0; i < kRecords; ++i) {
          b.publish_sync("c1", ev("progress", i));
          t.expires_after(std::chrono::milliseconds(5));
          co_await t.async_wait(asio::use_awaitable);
        }
        // Longer than the 60 ms ping interval, so a ping has to follow the last progress record
        // before "done" arrives.
        t.expires_after(std::chrono::milliseconds(200));
        co_await t.async_wait(asio::use_awaitable);
        b.publish_sync("c1", ev("done", kRecords));
      },
      asio::detached);
  io_.run();

  std::vector<std::string> records;
  // The index of the last progress record splits the output into a busy part, where comments are
  // counted, and a quiet part, where pings are.
  std::size_t comments_while_busy = 0, pings_after = 0, last_progress = 0;
  for (std::size_t i = 0; i < sent.size(); ++i)
    if (sent[i].starts_with("event: progress")) last_progress = i;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string& s = sent[i];
    // Visits each line feed in the chunk; one at position 0 fails too, as no carriage return can
    // stand before it.
    for (std::size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', at + 1))
      EXPECT_TRUE(at > 0 && s[at - 1] == '\r') << s;
    if (s == SSE_COMMENT) {
      comments_while_busy += i < last_progress;
    } else if (s == SSE_PING) {
      pings_after += i > last_progress;
    } else {
      records.push_back(s);
    }
  }
  EXPECT_GE(comments_while_busy, 1u);
  EXPECT_GE(pings_after, 1u);
  // 30 progress records and the final "done"; comments and pings were sorted out above.
  ASSERT_EQ(records.size(), kRecords + 1u);
  for (int i = 0; i < kRecords; ++i)
    EXPECT_EQ(records[i], "event: progress\r\ndata: {\"n\": " + std::to_string(i) + "}\r\n\r\n");
  EXPECT_EQ(sent.back(), "event: done\r\ndata: {\"n\": 30}\r\n\r\n");
}

TEST_F(BroadcasterTest, CancelledStreamUnsubscribesAtOnce) {
  using namespace asio::experimental::awaitable_operators;
  EventBroadcaster b(io_.get_executor());
  StreamWriter write = [](std::string_view) -> asio::awaitable<bool> { co_return true; };
  asio::steady_timer disconnect(io_);
  auto started = std::chrono::steady_clock::now();
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        Subscription sub(b, "c1");
        disconnect.expires_after(std::chrono::milliseconds(20));
        // The operator finishes when either side does and cancels the other. Nothing is published,
        // so the 20 ms timer wins and the cancellation reaches the idle stream; `sub` then
        // unsubscribes as it goes out of scope.
        co_await (pump_run_events(sub, write) || disconnect.async_wait(asio::use_awaitable));
      },
      asio::detached);
  io_.run();
  // A generous bound that still catches a stream which ignores the cancellation and sits out a
  // long wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(b.has_channel("c1"));
}

}  // namespace
}  // namespace vokmar::http
