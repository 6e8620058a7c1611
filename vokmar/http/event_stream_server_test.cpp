// Run-event streams served by the real HTTP server to real HTTP clients: order, the end after
// "done", the replay for a late client, the keep-alive ping, a stalled client losing only its
// own records, and the unsubscription when a client goes away.
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "tests/support/http_client.h"
#include "tests/support/running_server.h"
#include "vokmar/http/event_stream.h"

namespace vokmar::http {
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
  auto body = std::async(std::launch::async,
                         [&] { return vokmar::testing::http_get(server_->port(), "/runs/r1/stream"); });
  ASSERT_TRUE(wait_for_subscribers("r1", 1));
  for (int i = 1; i <= 3; ++i) publish("r1", "progress", {{"n", i}});
  publish("r2", "progress", {{"n", 99}});  // another run
  publish("r1", "done", {{"n", 4}});
  publish("r1", "late", {});
  auto r = body.get();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(r.body,
            "event: progress\r\ndata: {\"n\": 1}\r\n\r\nevent: progress\r\ndata: {\"n\": 2}\r\n\r\n"
            "event: progress\r\ndata: {\"n\": 3}\r\n\r\nevent: done\r\ndata: {\"n\": 4}\r\n\r\n");
  EXPECT_TRUE(wait_for_subscribers("r1", 0));
}

TEST_F(EventStreamServerTest, LateClientGetsTheReplayThenOnlyLaterRecords) {
  start();
  publish("r1", "progress", {{"n", 1}});  // nobody follows yet: lost
  auto body = std::async(std::launch::async, [&] {
    return vokmar::testing::http_get(server_->port(), "/runs/r1/stream?replay=1");
  });
  ASSERT_TRUE(wait_for_subscribers("r1", 1));
  publish("r1", "error", {{"message", "già"}});
  // The payload is JSON text as json.dumps writes it by default: ", "/": " and non-ASCII escaped.
  EXPECT_EQ(body.get().body,
            "event: state\r\ndata: {\"done\": 2}\r\n\r\nevent: error\r\ndata: {\"message\": "
            "\"gi\\u00e0\"}\r\n\r\n");
}

TEST_F(EventStreamServerTest, PingAfterSilenceAndUnsubscribedWhenTheClientLeaves) {
  start();
  {
    asio::io_context io;
    auto socket = open_stream(io, "/runs/r1/stream");
    asio::streambuf buf;
    asio::read_until(socket, buf, std::string(SSE_PING));
    ASSERT_EQ(subscribers("r1"), 1u);
  }  // the client goes away without a final record
  EXPECT_TRUE(wait_for_subscribers("r1", 0));
}

// Counts the progress records a client has read so far, in its own thread.
class ReadingClient {
 public:
  ReadingClient(asio::ip::tcp::socket socket) : socket_(std::move(socket)), thread_([this] { run(); }) {}
  ~ReadingClient() {
    boost::system::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    thread_.join();
  }
  int received() const { return received_; }
  bool in_order() const { return in_order_; }
  // Waits until nothing more arrives for a while.
  void wait_quiet() const {
    int seen = -1;
    while (seen != received_) {
      seen = received_;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  bool wait_for(int n) const {
    for (int i = 0; i < 2000 && received_ < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return received_ >= n;
  }

 private:
  void run() {
    std::string pending;
    char chunk[65536];
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
      if (ec) return;
      pending.append(chunk, n);
      // Consume every complete record seen so far.
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        std::string record = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        const std::string head = "event: progress\r\ndata: {\"n\": ";
        // Chunk framing may precede the record: look for it anywhere.
        if (auto at = record.find(head); at != std::string::npos) {
          int n = std::stoi(record.substr(at + head.size()));
          if (n <= last_) in_order_ = false;
          last_ = n;
          ++received_;
        }
      }
    }
  }
  asio::ip::tcp::socket socket_;
  std::atomic<int> received_{0};
  int last_ = -1;
  std::atomic<bool> in_order_{true};
  std::thread thread_;
};

TEST_F(EventStreamServerTest, StalledClientLosesOnlyItsOwnRecords) {
  start();  // the production capacity of 1000 records per client
  asio::io_context io;
  auto stalled = open_stream(io, "/runs/r1/stream");
  ASSERT_TRUE(wait_for_subscribers("r1", 1));
  ReadingClient reader(open_stream(io, "/runs/r1/stream"));
  ASSERT_TRUE(wait_for_subscribers("r1", 2));
  // More than the stalled client's queue and socket buffers can hold; the reading client is
  // waited for after each batch, so it never falls behind.
  const std::string filler(16 * 1024, 'x');
  const int total = 3000;
  for (int i = 0; i < total; ++i) {
    publish("r1", "progress", {{"n", i}, {"filler", filler}});
    if (i % 100 == 99) {
      ASSERT_TRUE(reader.wait_for(i + 1)) << reader.received();
    }
  }
  EXPECT_EQ(reader.received(), total);
  EXPECT_TRUE(reader.in_order());
  EXPECT_EQ(subscribers("r1"), 2u);  // the stalled client stays subscribed

  // The stalled client now reads what reached it: fewer records, still in order.
  ReadingClient late(std::move(stalled));
  late.wait_quiet();
  EXPECT_LT(late.received(), total);
  EXPECT_GT(late.received(), 0);
  EXPECT_TRUE(late.in_order());
}

}  // namespace
}  // namespace vokmar::http
