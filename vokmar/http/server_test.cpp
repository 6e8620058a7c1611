/*
 * Drives a running server over loopback TCP and checks what a client sees: routing, body
 * validation, exact answer bytes, limits, time-outs, streaming and the stop. ServerTest builds a
 * fresh application for each test, with routers under /g and /m, and starts it on a port the
 * system picks; handlers report back in their answers or through fixture members. The
 * ServerLifetimeTest cases build their own application, since they need other options or hooks.
 * Several checks rest on elapsed time, so handler delays, time-outs and bounds have to be changed
 * together.
 */
#include "vokmar/http/server.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/describe/class.hpp>

#include "tests/support/http_client.h"
#include "tests/support/running_server.h"
#include "vokmar/core/log/log.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/server_log.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::http {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using vokmar::testing::RunningServer;
using testing_client = vokmar::testing::HttpResult;
using vokmar::testing::http_get;
using vokmar::testing::http_raw;
using vokmar::testing::http_request;

// The default of qty does not make it optional in a body: the case that sends only a name expects
// 422.
struct NewItem {
  std::string name;
  std::int64_t qty = 0;
};
BOOST_DESCRIBE_STRUCT(NewItem, (), (name, qty))

// `n` bytes of a repeating pattern whose period is no power of two, so that a piece sent twice
// or skipped shows.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  // The period is 23. Byte 4096 is 'c' (4096 % 23 = 2), so a piece restarted or dropped at a
  // 4096-byte boundary no longer lines up with the expected text.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Port 0 lets the system choose a free port, so tests do not collide with each other or with a
// running service. The small body limit lets a request that merely declares 5000 bytes go over it.
ServerOptions free_port_options() {
  ServerOptions o;
  o.port = 0;
  o.body_limit = 4096;
  o.graceful_timeout = std::chrono::seconds(5);
  return o;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Router own = Router();
    Router guarded;
    // A missing header gives an empty optional, which compares unequal to "yes", so it is refused
    // just like a wrong value. Every request to /g therefore needs X-Allow to get past this point.
    guarded.guard([](RequestContext& ctx) {
      if (ctx.header("X-Allow") != std::optional<std::string_view>("yes")) throw Forbidden("Accesso negato");
    });
    guarded.post("/items", [](RequestContext&, const NewItem& item) {
      return json::value{{"name", item.name}, {"qty", item.qty}};
    });
    guarded.get("/items/{item_id}", [this](RequestContext& ctx) -> Response {
      const auto& id = ctx.path_param("item_id");
      if (id == "missing") throw NotFound("Elemento non trovato");
      if (id == "busy") throw Conflict("Elemento occupato");
      // A plain exception, unlike the typed errors above, stands for an unexpected failure; its
      // text "boom" must not show up in the answer.
      if (id == "broken") throw std::runtime_error("boom");
      return Response::json(json::object{{"id", id},
                                         {"q", ctx.query("q").value_or("")},
                                         {"on_loop", std::this_thread::get_id() == loop_thread_.load()}});
    });
    // Both routers register /dup and are mounted under the same prefix, so only the order of
    // mounting decides which one answers.
    Router first, second;
    first.get("/dup", [](RequestContext&) { return json::value("first"); });
    second.get("/dup", [](RequestContext&) { return json::value("second"); });
    // Records the thread at three points: before the hop, inside the blocking call, and after the
    // co_await. The last one shows that the coroutine resumes on the loop and not on the pool
    // thread that did the work.
    second.get("/async/{x}", [this](RequestContext& ctx) -> asio::awaitable<json::value> {
      bool started_on_loop = std::this_thread::get_id() == loop_thread_.load();
      auto pool_thread = co_await runtime::run_blocking([] { return std::this_thread::get_id(); });
      bool back_on_loop = std::this_thread::get_id() == loop_thread_.load();
      co_return json::object{{"x", ctx.path_param("x")},
                             {"started_on_loop", started_on_loop},
                             {"pool_elsewhere", pool_thread != loop_thread_.load()},
                             {"back_on_loop", back_on_loop}};
    });
    second.get("/empty", [](RequestContext&) {
      // Given a body on purpose: a 204 may not carry one, and the wire test checks that neither
      // "dropped" nor a Content-Length is sent.
      Response r = Response::text("dropped", "text/plain", 204);
      r.headers.set("X-First", "1");
      return r;
    });
    second.get("/big/{bytes}", [](RequestContext& ctx) {
      return Response::text(patterned(std::stoul(ctx.path_param("bytes"))), "text/plain");
    });
    second.get("/slow", [](RequestContext&) {
      // Long enough for the stop test to call stop() while this request is still in its handler:
      // that test waits 150 ms first, which leaves about 250 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return json::value("done");
    });
    second.get("/stream", [](RequestContext&) {
      return Response::streaming("text/event-stream", [](const StreamWriter& write) -> asio::awaitable<void> {
        for (const char* piece : {"a", "b", "c"}) co_await write(piece);
      });
    });
    second.get("/failing", [](RequestContext&) {
      return Response::streaming("text/csv", [](const StreamWriter& write) -> asio::awaitable<void> {
        // By the time of the throw the 200 and the first line have been handed to the writer, so
        // the failure can no longer become an error status; only the missing end of the body can
        // show it.
        co_await write("first line\n");
        throw std::runtime_error("the rows could not be read");
      });
    });
    second.get("/endless", [this](RequestContext&) {
      return Response::streaming(
          "text/event-stream", [this](const StreamWriter& write) -> asio::awaitable<void> {
            // The destructor runs however the coroutine ends, by an exception out of the cancelled
            // wait or by destruction of its frame, so the flag does not depend on how the
            // cancellation arrives.
            struct MarkEnded {
              std::atomic<bool>& flag;
              ~MarkEnded() { flag = true; }
            } mark{stream_cancelled_};
            co_await write("first");
            // Far longer than any test waits, so a flag set within seconds means the wait was
            // cancelled and did not simply run out.
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(60));
            co_await t.async_wait(asio::use_awaitable);
          });
    });
    app_.routes().get("/root", [](RequestContext&) { return json::value("root"); });
    app_.mount(guarded, "/g", "guarded");
    app_.mount(first, "/m", "first");
    app_.mount(second, "/m", "second");
    app_.lifespan().startup = [this]() -> asio::awaitable<void> {
      events_.push_back("startup");
      co_return;
    };
    app_.lifespan().shutdown = [this]() -> asio::awaitable<void> {
      events_.push_back("shutdown");
      co_return;
    };
    // Routes, mounts and hooks are all in place before this point, because the server starts using
    // the application as soon as it runs.
    server_ = std::make_unique<RunningServer>(app_, free_port_options());
    // Stored before a test sends its first request, so no handler compares its thread with the
    // empty id.
    loop_thread_ = server_->loop_thread();
    port_ = server_->port();
  }
  // The server has to go first. Members are destroyed in reverse order, so without this reset
  // events_ and stream_cancelled_ would be gone while the shutdown hook or a stream could still
  // write to them.
  void TearDown() override { server_.reset(); }

  Application app_;
  std::unique_ptr<RunningServer> server_;
  // Atomic because the test's thread stores it while handlers read it on the loop and on pool
  // threads.
  std::atomic<std::thread::id> loop_thread_{};
  unsigned short port_ = 0;
  // Has no lock: the hooks append to it on the server's side, so a test may read it only after
  // stop() has returned.
  std::vector<std::string> events_;
  std::atomic<bool> stream_cancelled_{false};
};

json::value body_of(const testing_client& r) { return json::parse(r.body); }

TEST_F(ServerTest, PlainHandlersRunOnThePoolWithPathAndQuery) {
  // Covers both decodings: %20 in the path and + in the query each become a space.
  auto r = http_get(port_, "/g/items/a%20b?q=x+y", {{"X-Allow", "yes"}});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(body_of(r), (json::value{{"id", "a b"}, {"q", "x y"}, {"on_loop", false}}));
}

TEST_F(ServerTest, AsyncHandlersRunOnTheLoopAndHopToThePool) {
  auto r = http_get(port_, "/m/async/7");
  EXPECT_EQ(
      body_of(r),
      (json::value{{"x", "7"}, {"started_on_loop", true}, {"pool_elsewhere", true}, {"back_on_loop", true}}));
}

TEST_F(ServerTest, TypedErrorsBecomeDetailAnswers) {
  struct Case {
    const char* target;
    unsigned status;
    const char* detail;
  };
  const Case cases[] = {
      {"/g/items/missing", 404, "Elemento non trovato"},
      {"/g/items/busy", 409, "Elemento occupato"},
      {"/g/items/broken", 500, "Internal Server Error"},
      {"/nothing", 404, "Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = http_get(port_, c.target, {{"X-Allow", "yes"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(body_of(r), (json::value{{"detail", c.detail}}));
  }
}

TEST_F(ServerTest, BodyIsValidatedBeforeTheGuards) {
  struct Case {
    const char* name;
    const char* body;
    const char* content_type;
    bool allow;
    unsigned status;
  };
  // The first two cases would fail the guard as well, so a 422 instead of a 403 proves that the
  // body is checked first. The fifth has a valid body and the same missing header, and there the
  // guard's 403 comes through.
  const Case cases[] = {
      {"malformed, refused by guard anyway", "{nope", "application/json", false, 422},
      {"mistyped", R"({"name":1,"qty":"x"})", "application/json", false, 422},
      {"missing member", R"({"name":"a"})", "application/json", true, 422},
      {"form post", "name=a&qty=1", "application/x-www-form-urlencoded", true, 422},
      {"valid, guard refuses", R"({"name":"a","qty":2})", "application/json", false, 403},
      {"valid, guard lets through", R"({"name":"a","qty":2})", "application/json", true, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vokmar::testing::Headers h = {{"Content-Type", c.content_type}};
    if (c.allow) h.emplace_back("X-Allow", "yes");
    auto r = http_request(port_, "POST", "/g/items", h, c.body);
    EXPECT_EQ(r.status, c.status);
    auto b = body_of(r);
    if (c.status == 422) {
      ASSERT_TRUE(b.at("detail").is_array());
      // The location of a validation error starts with the part of the request at fault, here the
      // body, before any member name.
      EXPECT_EQ(b.at("detail").at(0).at("loc").at(0), "body");
    }
    if (c.status == 200) {
      EXPECT_EQ(b, (json::value{{"name", "a"}, {"qty", 2}}));
    }
  }
}

TEST_F(ServerTest, RegistrationOrderWinsAndOtherMethodsAre405) {
  EXPECT_EQ(body_of(http_get(port_, "/m/dup")), json::value("first"));
  EXPECT_EQ(body_of(http_get(port_, "/root")), json::value("root"));
  auto r = http_request(port_, "DELETE", "/m/dup");
  EXPECT_EQ(r.status, 405u);
  EXPECT_EQ(r.header("Allow"), "GET");
}

TEST_F(ServerTest, HeadAnswersLikeGetWithoutBody) {
  auto r = http_request(port_, "HEAD", "/m/dup");
  EXPECT_EQ(r.status, 200u);
  // The length a GET would announce: the JSON text "first" is 5 letters and 2 quotes, 7 bytes.
  EXPECT_EQ(r.header("Content-Length"), "7");
  EXPECT_EQ(r.body, "");
}

// Everything the server sends back for one request, with the client's side shut after it: a
// connection kept alive then ends at the next read.
std::string exchange_bytes(unsigned short port, const std::string& request) {
  asio::io_context io;
  auto socket = vokmar::testing::connect_to(io, port);
  asio::write(socket, asio::buffer(request));
  // Without this half-close a kept-alive connection would stay open after the answer, and the read
  // below would block until the server's idle time-out of 75 seconds.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string out;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(out), ec);
  // End of file, not a reset: the server must close in an orderly way, or the last bytes of an
  // answer could be lost.
  EXPECT_EQ(ec, asio::error::eof);
  return out;
}

// The exact bytes of answers held in memory: status line, the handler's fields in order, the
// connection and length fields, and no body where none may be sent.
TEST_F(ServerTest, InMemoryAnswersOnTheWire) {
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  };
  const std::string json_head = "Content-Type: application/json\r\n";
  // A Connection field appears only where the outcome differs from the version's default: 1.1
  // stays open and 1.0 closes without saying so. The last case sends both requests in one write,
  // so bytes read beyond the first request must be kept for the second.
  const Case cases[] = {
      {"1.1 kept alive", "GET /m/dup HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + json_head + "Content-Length: 7\r\n\r\n\"first\""},
      {"1.1 close", "GET /m/dup HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + json_head + "Connection: close\r\nContent-Length: 7\r\n\r\n\"first\""},
      {"1.0", "GET /m/dup HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\n" + json_head + "Content-Length: 7\r\n\r\n\"first\""},
      {"1.0 kept alive", "GET /m/dup HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\n" + json_head + "Connection: keep-alive\r\nContent-Length: 7\r\n\r\n\"first\""},
      {"head", "HEAD /m/dup HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + json_head + "Content-Length: 7\r\n\r\n"},
      {"no content", "GET /m/empty HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nX-First: 1\r\n\r\n"},
      {"not found", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + json_head + "Content-Length: 22\r\n\r\n{\"detail\":\"Not Found\"}"},
      {"two in a row", "GET /m/dup HTTP/1.1\r\nHost: x\r\n\r\nGET /root HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + json_head + "Content-Length: 7\r\n\r\n\"first\"" + "HTTP/1.1 200 OK\r\n" +
           json_head + "Content-Length: 6\r\n\r\n\"root\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange_bytes(port_, c.request), c.answer);
  }
}

// Large answers: two in a row on one connection to a client that reads slowly (a small receive
// buffer, read only once both requests are sent); the first is more than a socket's send buffer
// holds, so the first attempt to send cannot take it whole. Then a HEAD of one. Every byte
// arrives once, in order, and the connection lives on.
TEST_F(ServerTest, LargeAnswersArriveWholeInOrderOnAKeptAliveConnection) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.open(asio::ip::tcp::v4());
  // Set between open and connect, so that the small buffer already applies when the handshake
  // settles the receive window.
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect({asio::ip::make_address("127.0.0.1"), port_});
  const std::string sizes[] = {"12000000", "40000"};
  std::string requests;
  for (const std::string& n : sizes) requests += "GET /m/big/" + n + " HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::write(socket, asio::buffer(requests));
  // A read may take in the start of the next answer along with the end of this one; a fresh buffer
  // per answer would lose those bytes.
  boost::beast::flat_buffer buffer;  // one buffer for the answers that follow each other
  for (const std::string& n : sizes) {
    SCOPED_TRACE(n);
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    // The parser's default limit for a response body is 8 MiB, which the 12,000,000-byte answer
    // exceeds; 16 MiB leaves room.
    parser.body_limit(16 * 1024 * 1024);
    boost::beast::http::read(socket, buffer, parser);
    EXPECT_EQ(parser.get().result_int(), 200u);
    EXPECT_EQ(parser.get()[boost::beast::http::field::content_length], n);
    // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print both bodies, up to 12 MB
    // each.
    EXPECT_TRUE(parser.get().body() == patterned(std::stoul(n)));
  }
  // Nothing may follow the second answer: a piece sent twice at its end would be left over here.
  EXPECT_EQ(buffer.size(), 0u);
  asio::write(socket, asio::buffer(std::string("HEAD /m/big/50000 HTTP/1.1\r\nHost: x\r\n\r\n")));
  const auto head = vokmar::testing::read_response(socket, true);
  EXPECT_EQ(head.header("Content-Length"), "50000");
  EXPECT_EQ(head.body, "");
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  asio::io_context io;
  auto socket = vokmar::testing::connect_to(io, port_);
  const std::string req = "GET /m/dup HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    asio::write(socket, asio::buffer(req));
    auto r = vokmar::testing::read_response(socket);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "\"first\"");
  }
}

TEST_F(ServerTest, UnparsableAndOversizedRequests) {
  struct Case {
    const char* name;
    std::string bytes;
    unsigned status;
  };
  // The fourth case is well-formed HTTP, but its target has an escape that is not hexadecimal, so
  // it fails only at decoding. The fifth declares 5000 bytes against a limit of 4096 and sends
  // none, so the refusal must come from the head alone. The last has a 40000-byte field against
  // the default header limit of 32768.
  const Case cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\nHost: x\r\n\r\n", 400},
      {"bad header", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"bad percent escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"body over limit", "POST /g/items HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n", 413},
      {"headers over limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n",
       431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = http_raw(port_, c.bytes);
    EXPECT_EQ(r.status, c.status);
    // These refusals carry a plain string as detail, unlike the 422 answers of body validation,
    // whose detail is an array.
    EXPECT_TRUE(body_of(r).at("detail").is_string());
  }
  // The server is still serving.
  EXPECT_EQ(http_get(port_, "/m/dup").status, 200u);
}

TEST_F(ServerTest, StreamsPiecesInChunks) {
  auto r = http_get(port_, "/m/stream");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.body, "abc");
}

// A producer that fails ends the answer without its last chunk: the client sees a body cut short,
// never a complete one.
TEST_F(ServerTest, FailedStreamIsCutShort) {
  // The client reports a body without its last chunk as an error, so the throw is the proof that
  // the cut was visible. The request after it shows that the failure stayed within one connection.
  EXPECT_THROW(http_get(port_, "/m/failing"), boost::system::system_error);
  EXPECT_EQ(http_get(port_, "/m/stream").body, "abc");
}

// Reads the head and the first chunk of a streamed answer.
void read_first_chunk(asio::ip::tcp::socket& socket, const std::string& expected) {
  asio::streambuf buf;
  // Waits for the text itself, not for a whole chunk; once it is here, the producer has been
  // started and has made its first write.
  asio::read_until(socket, buf, expected);
}

TEST_F(ServerTest, StreamIsCancelledWhenTheClientGoesAway) {
  {
    asio::io_context io;
    auto socket = vokmar::testing::connect_to(io, port_);
    asio::write(socket, asio::buffer(std::string("GET /m/endless HTTP/1.1\r\nHost: x\r\n\r\n")));
    read_first_chunk(socket, "first");
  }
  // Polls for at most 200 x 10 ms, about 2 seconds, well short of the 60 seconds the stream would
  // otherwise sleep.
  for (int i = 0; i < 200 && !stream_cancelled_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(stream_cancelled_);
}

TEST_F(ServerTest, StopEndsOpenStreams) {
  asio::io_context io;
  auto socket = vokmar::testing::connect_to(io, port_);
  asio::write(socket, asio::buffer(std::string("GET /m/endless HTTP/1.1\r\nHost: x\r\n\r\n")));
  read_first_chunk(socket, "first");
  const auto started = std::chrono::steady_clock::now();
  server_->stop();
  // Well under the graceful time-out of 5 seconds, so a stop that just waited that time out for
  // the stream would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(stream_cancelled_);
  EXPECT_EQ(server_->outcome(), ServeOutcome::stopped);
}

TEST_F(ServerTest, StopLetsRequestsInFlightFinishThenRunsShutdown) {
  asio::io_context io;
  auto idle = vokmar::testing::connect_to(io, port_);  // a keep-alive connection doing nothing
  // Runs on a thread of its own, because the request has to be in flight while this thread calls
  // stop().
  auto slow = std::async(std::launch::async, [this] { return http_get(port_, "/m/slow"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto started = std::chrono::steady_clock::now();
  server_->stop();
  auto r = slow.get();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "\"done\"");
  // Again below the 5-second graceful time-out: neither the slow request nor the idle connection
  // may hold the stop until that limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(server_->outcome(), ServeOutcome::stopped);
  EXPECT_EQ(events_, (std::vector<std::string>{"startup", "shutdown"}));
  boost::system::error_code ec;
  asio::ip::tcp::socket again(io);
  // A refused connect is the expected result, as the listening socket must be closed by now.
  again.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
  EXPECT_TRUE(ec);
}

TEST(ServerLifetimeTest, SilentConnectionsAreClosedAfterTheIdleTimeout) {
  Application app;
  ServerOptions o = free_port_options();
  // Overrides the default of 75 seconds; the bound of 4 seconds below leaves slack for the
  // sweeping timer and a busy machine.
  o.idle_timeout = std::chrono::seconds(1);
  RunningServer s(app, o);
  asio::io_context io;
  auto socket = vokmar::testing::connect_to(io, s.port());
  const auto started = std::chrono::steady_clock::now();
  char byte;
  boost::system::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);  // returns when the server closes
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(ServerLifetimeTest, AStalledBodyIsClosedLongBeforeAnIdleConnection) {
  Application app;
  ServerOptions o = free_port_options();
  // The two time-outs lie far apart, so a close within 4 seconds can only come from the body
  // time-out, and the idle connection has plenty of time left for its request at the end.
  o.idle_timeout = std::chrono::seconds(30);
  o.body_timeout = std::chrono::seconds(1);
  RunningServer s(app, o);
  asio::io_context io;
  auto idle = vokmar::testing::connect_to(io, s.port());
  auto stalled = vokmar::testing::connect_to(io, s.port());
  // Sends 4 of the 100 declared bytes and then nothing, which leaves the server waiting in the
  // middle of the body.
  asio::write(stalled, asio::buffer(std::string("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n0123")));
  const auto started = std::chrono::steady_clock::now();
  char byte;
  boost::system::error_code ec;
  stalled.read_some(asio::buffer(&byte, 1), ec);  // returns when the server closes
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  // The idle connection is still served.
  asio::write(idle, asio::buffer(std::string("GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n")));
  EXPECT_EQ(vokmar::testing::read_response(idle).status, 404u);
}

// Keeps the lines written to the log output while it lives.
class KeptLines : public core::log::Output {
 public:
  // Remembers the output in force at construction, so the object must be created before it is
  // installed with set_output; otherwise it would hold itself as the previous one.
  KeptLines() : previous_(core::log::get_output()) {}
  void write_line(std::string_view text) override {
    {
      std::lock_guard g(mu_);
      lines_.emplace_back(text);
    }
    written_.notify_all();
  }
  // How many lines kept so far contain `what`, once the access lines waiting were written.
  std::size_t count(const std::string& what) {
    // Done before mu_ is taken: the flush writes on this thread and its lines can come back
    // through write_line, which locks mu_ too, so the other order could deadlock.
    flush_access_log();
    std::lock_guard g(mu_);
    return count_locked(what);
  }
  // Waits (at most 10 s) until `n` kept lines contain `what`: access lines are queued once the
  // answer went out and written by a thread of their own.
  void wait_for(const std::string& what, std::size_t n) {
    std::unique_lock g(mu_);
    // The result is dropped on purpose: after a time-out the caller's own count check fails and
    // shows the number found.
    written_.wait_for(g, std::chrono::seconds(10), [&] { return count_locked(what) >= n; });
  }
  std::shared_ptr<core::log::Output> previous() const { return previous_; }

 private:
  std::shared_ptr<core::log::Output> previous_;
  // The caller must hold mu_, because lines_ may grow on the access log's thread meanwhile.
  std::size_t count_locked(const std::string& what) const {
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(what) != l.npos; }));
  }

  std::mutex mu_;
  std::condition_variable written_;
  std::vector<std::string> lines_;
};

TEST(ServerLifetimeTest, BodiesOverTheSharedLimitAreRefused) {
  auto kept = std::make_shared<KeptLines>();
  core::log::set_output(kept);
  // Puts the old output back even when a fatal check leaves the test early. Declared before the
  // server, it is destroyed after it, so lines from the server's stop are still kept here.
  struct Restore {
    std::shared_ptr<KeptLines> kept;
    ~Restore() { core::log::set_output(kept->previous()); }
  } restore{kept};
  Application app;
  app.routes().post("/size", [](RequestContext& ctx) { return json::value(ctx.body_text().size()); });
  ServerOptions o = free_port_options();
  // Raised far above the bodies sent, so that the shared limit of 1000 bytes is the only one that
  // can refuse them.
  o.body_limit = 1024 * 1024;
  o.buffered_limit = 1000;
  RunningServer s(app, o);
  asio::io_context io;
  // A chunked body is counted as it arrives.
  auto chunked = vokmar::testing::connect_to(io, s.port());
  asio::write(chunked, asio::buffer(std::string("POST /size HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n") +
                                    "258\r\n" + std::string(600, 'a') + "\r\n"));
  // Gives the server time to count the first chunk, whose size 258 is hexadecimal for 600. With
  // 600 bytes held, the next request's 500 would make 1100, over 1000, and is refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(http_request(s.port(), "POST", "/size", {}, std::string(500, 'b')).status, 503u);
  // The second chunk would bring this connection to 1200 bytes on its own, so it is refused
  // halfway through a body that was admitted at first.
  asio::write(chunked, asio::buffer("258\r\n" + std::string(600, 'a') + "\r\n"));
  EXPECT_EQ(vokmar::testing::read_response(chunked).status, 503u);
  // Once they are gone, the bytes are free again.
  EXPECT_EQ(http_request(s.port(), "POST", "/size", {}, std::string(900, 'b')).body, "900");
  // Each refusal has its access line like any other answer (written once the answer went out).
  kept->wait_for("\"POST /size\" 503", 2);
  kept->wait_for("\"POST /size\" 200", 1);
  // wait_for is content with at least this many lines; the exact count also catches a refusal
  // logged twice.
  EXPECT_EQ(kept->count("\"POST /size\" 503"), 2u);
  EXPECT_EQ(kept->count("\"POST /size\" 200"), 1u);
}

TEST(ServerLifetimeTest, FailedStartupNeverListens) {
  Application app;
  bool shutdown_ran = false;
  app.lifespan().startup = []() -> asio::awaitable<void> {
    throw std::runtime_error("database unavailable");
    // Never reached, but it makes the lambda a coroutine, so the exception surfaces when the
    // start-up hook is awaited and not when it is called.
    co_return;
  };
  app.lifespan().shutdown = [&]() -> asio::awaitable<void> {
    shutdown_ran = true;
    co_return;
  };
  RunningServer s(app, free_port_options());
  s.stop();
  EXPECT_EQ(s.port(), 0);
  EXPECT_EQ(s.outcome(), ServeOutcome::startup_failed);
  // The shutdown hook is the counterpart of a completed start-up, so it must not run after one
  // that failed.
  EXPECT_FALSE(shutdown_ran);
}

TEST(ServerLifetimeTest, PortInUseRunsShutdownAndFails) {
  asio::io_context io;
  // Binds and listens on a free port and holds it for the whole test, so the server's attempt to
  // listen there has to fail.
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  Application app;
  std::vector<std::string> events;
  app.lifespan().startup = [&]() -> asio::awaitable<void> {
    events.push_back("startup");
    co_return;
  };
  app.lifespan().shutdown = [&]() -> asio::awaitable<void> {
    events.push_back("shutdown");
    co_return;
  };
  ServerOptions o = free_port_options();
  // Replaces the 0 from free_port_options, which would have let the server pick another port and
  // succeed.
  o.port = taken.local_endpoint().port();
  RunningServer s(app, o);
  s.stop();
  EXPECT_EQ(s.outcome(), ServeOutcome::listen_failed);
  // Unlike a failed start-up, this one had completed before listening failed, so what it set up
  // must be taken down again.
  EXPECT_EQ(events, (std::vector<std::string>{"startup", "shutdown"}));
}

}  // namespace
}  // namespace vokmar::http
