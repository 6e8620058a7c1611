// Run-event streams served by the real HTTP server to real HTTP clients: order, the end after
// "done", the replay for a late client, the keep-alive ping, a stalled client losing only its
// own records, and the unsubscription when a client goes away.
#include <future>
#include <regex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/running_server.h"
#include "vokmar/api/event_stream.h"

namespace vokmar::api {
namespace {

namespace asio = boost::asio;
using vokmar::testing::RunningServer;

// What a stream endpoint sends first to a client that joins a run already under way.
asio::awaitable<void> replay_state(const StreamWriter& write) {
  boost::json::object state;  // (no braced list here: g++ 12 cannot keep one in a coroutine frame)
  state["done"] = 2;
  auto record = make_run_event("state", std::move(state));
  co_await write(record->wire);
}

class EventStreamServerTest : public ::testing::Test {
 protected:
  void start(long capacity = 1000) {
    Router runs;
    runs.get("/{run_id}/stream", [this](RequestContext& ctx) -> asio::awaitable<Response> {
      StreamProducer replay;
      if (ctx.query("replay")) replay = replay_state;
      co_return event_stream_response(*broadcaster_, run_channel(RunKind::pipeline, ctx.path_param("run_id")),
                                      replay, std::chrono::milliseconds(100));
    });
    app_.mount(runs, "/runs", "runs");
    ServerOptions o;
    o.port = 0;
    server_ = std::make_unique<RunningServer>(app_, o);
    broadcaster_ = std::make_shared<EventBroadcaster>(server_->loop().get_executor(), capacity);
  }
  void TearDown() override { server_.reset(); }

  std::string channel(const std::string& run) { return run_channel(RunKind::pipeline, run); }
  void publish(const std::string& run, const char* name, boost::json::object data = {}) {
    broadcaster_->publish_from_any_thread(channel(run), make_run_event(name, std::move(data)));
  }
  std::size_t subscribers(const std::string& run) {
    std::promise<std::size_t> p;
    asio::post(server_->loop(), [&] { p.set_value(broadcaster_->subscriber_count(channel(run))); });
    return p.get_future().get();
  }
  bool wait_for_subscribers(const std::string& run, std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (subscribers(run) == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A client that sends the request and reads only when told to.
  asio::ip::tcp::socket open_stream(asio::io_context& io, const std::string& target) {
    auto socket = vokmar::testing::connect_to(io, server_->port());
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(req));
    return socket;
  }

  Application app_;
  std::unique_ptr<RunningServer> server_;
  std::shared_ptr<EventBroadcaster> broadcaster_;
};

TEST_F(EventStreamServerTest, RecordsArriveInOrderAndTheStreamEndsAfterDone) {
  start();
  auto body = std::async(std::launch::async, [&] { return vokmar::testing::http_get(server_->port(), "/runs/r1/stream"); });
  ASSERT_TRUE(wait_for_subscribers("r1", 1));
  for (int i = 1; i <= 3; ++i) publish("r1", "progress", {{"n", i}});
  publish("r2", "progress", {{"n", 99}});  // another run
  publish("r1", "done", {{"n", 4}});
  publish("r1", "late", {});
  auto r = body.get();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(r.body,
            "event: progress\ndata: {\"n\":1}\n\nevent: progress\ndata: {\"n\":2}\n\n"
            "event: progress\ndata: {\"n\":3}\n\nevent: done\ndata: {\"n\":4}\n\n");
  EXPECT_TRUE(wait_for_subscribers("r1", 0));
}

TEST_F(EventStreamServerTest, LateClientGetsTheReplayThenOnlyLaterRecords) {
  start();
  publish("r1", "progress", {{"n", 1}});  // nobody follows yet: lost
  auto body =
      std::async(std::launch::async, [&] { return vokmar::testing::http_get(server_->port(), "/runs/r1/stream?replay=1"); });
  ASSERT_TRUE(wait_for_subscribers("r1", 1));
  publish("r1", "error", {{"message", "x"}});
  EXPECT_EQ(body.get().body, "event: state\ndata: {\"done\":2}\n\nevent: error\ndata: {\"message\":\"x\"}\n\n");
}

TEST_F(EventStreamServerTest, PingAfterSilenceAndUnsubscribedWhenTheClientLeaves) {
  start();
  {
    asio::io_context io;
    auto socket = open_stream(io, "/runs/r1/stream");
    asio::streambuf buf;
    asio::read_until(socket, buf, "event: ping\ndata: \n\n");
    ASSERT_EQ(subscribers("r1"), 1u);
  }  // the client goes away without a final record
  EXPECT_TRUE(wait_for_subscribers("r1", 0));
}

TEST_F(EventStreamServerTest, StalledClientLosesOnlyItsOwnRecords) {
  start();  // the production capacity of 1000 records per client
  asio::io_context io;
  auto stalled = open_stream(io, "/runs/r1/stream");
  ASSERT_TRUE(wait_for_subscribers("r1", 1));
  auto reader = std::async(std::launch::async, [&] { return vokmar::testing::http_get(server_->port(), "/runs/r1/stream"); });
  ASSERT_TRUE(wait_for_subscribers("r1", 2));
  // More than the stalled client's queue and socket buffers can hold.
  const std::string filler(16 * 1024, 'x');
  const int total = 3000;
  for (int i = 0; i < total; ++i) {
    publish("r1", "progress", {{"n", i}, {"filler", filler}});
    if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the reading client keeps up
  }
  publish("r1", "done", {});
  auto r = reader.get();
  std::regex ev("event: progress\ndata: \\{\"n\":(\\d+),");
  int received = 0, expected_next = 0;
  for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), ev); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(std::stoi((*it)[1]), expected_next++);
    ++received;
  }
  EXPECT_EQ(received, total);  // the reading client lost nothing

  // The stalled client now reads what reached it: fewer records, still in order.
  std::string seen;
  asio::streambuf buf;
  asio::read_until(stalled, buf, "event: ping");
  seen.assign(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  int last = -1, stalled_received = 0;
  for (auto it = std::sregex_iterator(seen.begin(), seen.end(), ev); it != std::sregex_iterator(); ++it) {
    int n = std::stoi((*it)[1]);
    EXPECT_GT(n, last);
    last = n;
    ++stalled_received;
  }
  EXPECT_LT(stalled_received, total);
  EXPECT_GT(stalled_received, 0);
}

}  // namespace
}  // namespace vokmar::api
