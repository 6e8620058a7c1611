/*
 * Runs the coroutine form of the HTTP client against local servers and, where the two should
 * agree, compares it with the blocking form. Some tests spawn coroutines on an event loop and run
 * it until no work is left; others hand a single exchange to a helper that returns its result. The
 * coroutines capture the test's locals by reference, which holds because the loop finishes before
 * those locals go away. The last test swaps in a transport without a network to show the worker
 * pool path.
 */
#include "vokmar/net/async_http.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "tests/support/fake_http_server.h"
#include "tests/support/run_coroutine.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::net {
namespace {

namespace asio = boost::asio;
using testing::FakeHttpServer;

// The server answers after 300 ms and the timer fires after 50 ms. If the exchange blocked the
// loop, the timer's entry could not come first.
TEST(AsyncHttp, LoopKeepsRunningWhileAnExchangeWaits) {
  FakeHttpServer server([](const FakeHttpServer::Request&) {
    return FakeHttpServer::Reply{200, {}, "slow", std::chrono::milliseconds(300)};
  });
  asio::io_context loop;
  std::vector<std::string> order;
  std::thread::id resumed_on;
  auto transport = std::make_shared<CurlTransport>(options_with_timeout(5));
  // Spawning just queues the coroutine; nothing of it runs until the loop does, so the timer can
  // still be set up below.
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        HttpRequest request{.method = "GET", .url = server.base_url() + "/"};
        HttpResponse r = co_await async_send(transport, std::move(request));
        resumed_on = std::this_thread::get_id();
        order.push_back("answer " + r.body);
      },
      asio::detached);
  asio::steady_timer tick(loop, std::chrono::milliseconds(50));
  tick.async_wait([&](boost::system::error_code) { order.push_back("tick"); });
  loop.run();
  EXPECT_EQ(order, (std::vector<std::string>{"tick", "answer slow"}));
  // The loop runs on the test's own thread, so the coroutine must resume there and not on the
  // thread that carried the transfer.
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(AsyncHttp, FailureReachesTheCoroutine) {
  // The inner scope destroys the server but keeps its port number, which leaves an address where
  // nobody listens.
  unsigned short port;
  {
    FakeHttpServer gone([](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{}; });
    port = gone.port();
  }
  asio::io_context loop;
  // An exception that escapes a detached coroutine is dropped, so the flag is what proves that it
  // arrived.
  bool caught = false;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        try {
          HttpRequest request{.method = "GET", .url = "http://127.0.0.1:" + std::to_string(port) + "/"};
          // The coroutine gives its reference away, so the transport lives on through the one that
          // async_send holds.
          auto transport = std::make_shared<CurlTransport>();
          co_await async_send(std::move(transport), std::move(request));
        } catch (const HttpTransportError&) {
          caught = true;
        }
      },
      asio::detached);
  loop.run();
  EXPECT_TRUE(caught);
}

// A failure's text with every number as "#": libcurl says how many milliseconds a failed call
// took, which differs from one call to the next.
std::string without_numbers(const std::string& text) {
  // A whole run of digits becomes a single "#", so that 9 ms and 10 ms give the same text: "after
  // 10 ms" turns into "after # ms".
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] >= '0' && text[i] <= '9') {
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      out += '#';
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Failures reach the coroutine as the blocking client reports them.
TEST(AsyncHttp, FailuresAreMappedAsByTheBlockingClient) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) {
    if (r.path() == "/silent") return FakeHttpServer::Reply{.never_answer = true};
    return FakeHttpServer::Reply{200, {}, std::string(5000, 'x')};
  });
  unsigned short closed_port;
  {
    FakeHttpServer gone([](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{}; });
    closed_port = gone.port();
  }
  struct Case {
    std::string name;
    HttpRequest request;
    HttpClientOptions options;
    int curl_code;
    bool timed_out;
  };
  HttpClientOptions small_answers;
  // The server's body has 5000 bytes, so this limit of 1000 makes the "oversized" case fail.
  small_answers.max_response_bytes = 1000;
  // The numbers are libcurl's result codes: 7 could not connect, 28 timed out, 23 write error, 43
  // bad argument, 1 unsupported protocol. The GET with a body is turned down before a handle
  // exists, and the file URL because just http and https are allowed.
  const std::vector<Case> cases = {
      {"refused", {.method = "GET", .url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"}, {}, 7, false},
      {"idle", {.method = "GET", .url = server.base_url() + "/silent"}, options_with_timeout(0.3), 28, true},
      {"oversized", {.method = "GET", .url = server.base_url() + "/big"}, small_answers, 23, false},
      {"get with body", {.method = "GET", .url = server.base_url() + "/", .body = "x"}, {}, 43, false},
      {"not http", {.method = "GET", .url = "file:///etc/passwd"}, {}, 1, false},
  };
  for (const Case& c : cases) {
    auto transport = std::make_shared<CurlTransport>(c.options);
    try {
      // A copy is sent because async_send consumes its request, and the blocking call below needs
      // the same one again.
      HttpRequest request = c.request;
      testing::run_coroutine(async_send(transport, std::move(request)));
      // This records the failure and lets the remaining cases run, where FAIL would leave the
      // test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const HttpTransportError& e) {
      // The blocking client fails the same way.
      try {
        transport->send(c.request);
        ADD_FAILURE() << c.name << ": blocking client succeeded";
      } catch (const HttpTransportError& blocking) {
        EXPECT_EQ(without_numbers(e.what()), without_numbers(blocking.what())) << c.name;
      }
      EXPECT_EQ(e.curl_code(), c.curl_code) << c.name << ": " << e.what();
      EXPECT_EQ(e.timed_out(), c.timed_out) << c.name;
    }
  }
}

// Far more calls than the worker pool has threads wait on the network at once: the server holds
// every answer until all of them have arrived.
TEST(AsyncHttp, CallsInFlightDoNotQueueForThreads) {
  // The count exceeds three times the larger of 32 and twice the hardware threads: 8 threads give
  // 3 * 32 + 1 = 97, and 64 give 3 * 128 + 1 = 385. The floor of 32 also covers a thread count
  // reported as 0.
  const std::size_t calls = 3 * std::max<std::size_t>(32, 2 * std::thread::hardware_concurrency()) + 1;
  std::mutex mu;
  std::condition_variable all_arrived;
  std::size_t arrived = 0;
  FakeHttpServer server([&](const FakeHttpServer::Request&) {
    std::unique_lock lock(mu);
    if (++arrived == calls) all_arrived.notify_all();
    // Waiting releases the lock so that the other handlers can count themselves in. The last
    // arrival finds the condition already true and passes at once; after 20 seconds without it the
    // answer is "alone".
    const bool together = all_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == calls; });
    return FakeHttpServer::Reply{200, {}, together ? "together" : "alone"};
  });
  asio::io_context loop;
  // The client's 30 seconds exceed the handler's 20, so that calls which queue show up as a wrong
  // answer and not as a time-out.
  auto transport = std::make_shared<CurlTransport>(options_with_timeout(30));
  std::vector<std::string> answers;
  for (std::size_t i = 0; i < calls; ++i)
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          HttpRequest request{.method = "POST", .url = server.base_url() + "/", .body = "{}"};
          HttpResponse r = co_await async_send(transport, std::move(request));
          // No lock is needed, because all these coroutines resume on the one thread that runs the
          // loop.
          answers.push_back(r.body);
        },
        asio::detached);
  loop.run();
  // The comparison also checks the count, so a call that failed and left no answer is noticed.
  EXPECT_EQ(answers, std::vector<std::string>(calls, "together"));
  EXPECT_EQ(runtime::worker_pool().calls_in_flight(), 0u);
}

// Connections a transport keeps open serve its later exchanges with the same server; without
// reuse, and for the blocking client either way, every exchange has a connection of its own.
TEST(AsyncHttp, ConnectionsAreKeptOnlyWhenTheOptionsAllowIt) {
  struct Case {
    std::string name;
    bool reuse;
    bool blocking;
    // Connections the server should have seen after three exchanges.
    std::size_t connections;
  };
  const std::vector<Case> cases = {
      {"async, kept", true, false, 1},
      {"async, not kept", false, false, 3},
      {"blocking, kept", true, true, 3},
      {"blocking, not kept", false, true, 3},
  };
  for (const Case& c : cases) {
    // A new server for each case starts the connection count from zero.
    FakeHttpServer server(
        [](const FakeHttpServer::Request& r) { return FakeHttpServer::Reply{200, {}, r.body}; });
    HttpClientOptions options = options_with_timeout(5);
    options.reuse_connections = c.reuse;
    auto transport = std::make_shared<CurlTransport>(options);
    // The exchanges run one after another, so a single kept connection is free again in time for
    // the next.
    for (int i = 0; i < 3; ++i) {
      HttpRequest request{.method = "POST", .url = server.base_url() + "/", .body = std::to_string(i)};
      HttpResponse r =
          c.blocking ? transport->send(request) : testing::run_coroutine(async_send(transport, request));
      EXPECT_EQ(r.body, std::to_string(i)) << c.name;
    }
    EXPECT_EQ(server.connections(), c.connections) << c.name;
  }
}

// A kept connection that the server has closed meanwhile (as servers do with idle connections)
// costs nothing: the next exchange goes out on a new one and gets its answer.
TEST(AsyncHttp, AKeptConnectionClosedByTheServerIsReplaced) {
  namespace ip = asio::ip;
  asio::io_context io;
  // Port 0 lets the system pick a free port, which is read back on the next line.
  ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
  const unsigned short port = acceptor.local_endpoint().port();
  std::size_t accepted = 0;
  // Answers one request per connection, announcing nothing, then closes the connection.
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      ip::tcp::socket socket(io);
      acceptor.accept(socket);
      ++accepted;
      std::string request;
      boost::system::error_code ec;
      // A GET has no body, so the blank line marks the end of the request.
      asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
      // The length tells the client where the answer ends, and without a "Connection: close"
      // header it takes the connection for reusable.
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      asio::write(socket, asio::buffer(answer), ec);
      socket.shutdown(ip::tcp::socket::shutdown_both, ec);
    }
  });
  HttpClientOptions options = options_with_timeout(5);
  options.reuse_connections = true;
  auto transport = std::make_shared<CurlTransport>(options);
  for (int i = 0; i < 2; ++i) {
    HttpRequest request{.method = "GET", .url = "http://127.0.0.1:" + std::to_string(port) + "/"};
    EXPECT_EQ(testing::run_coroutine(async_send(transport, std::move(request))).body, "ok") << i;
  }
  server.join();
  // The counter is a plain variable written by the server thread; joining that thread first makes
  // it valid to read here.
  EXPECT_EQ(accepted, 2u);
}

// A transport of its own (no network) is still run on the worker pool.
TEST(AsyncHttp, OtherTransportsRunOnTheWorkerPool) {
  // Just the blocking call is overridden, so async_send goes through the base class's send_async.
  class Recorded final : public HttpTransport {
   public:
    HttpResponse send(const HttpRequest& request) override {
      ran_on = std::this_thread::get_id();
      // The exception is thrown on a pool thread and has to reach the thread that awaits the
      // result.
      if (request.url == "fail") throw HttpTransportError("scripted", 7, false);
      return HttpResponse{.status = 204, .headers = {}, .body = request.url};
    }
    std::thread::id ran_on;
  };
  auto transport = std::make_shared<Recorded>();
  HttpResponse r = testing::run_coroutine(async_send(transport, HttpRequest{.url = "ok"}));
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "ok");
  EXPECT_NE(transport->ran_on, std::this_thread::get_id());
  EXPECT_THROW(testing::run_coroutine(async_send(transport, HttpRequest{.url = "fail"})), HttpTransportError);
}

}  // namespace
}  // namespace vokmar::net
