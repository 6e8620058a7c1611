// The real executable against hostile and careless clients: ambiguous framing, huge and deep
// bodies, descriptor exhaustion, forged log lines, stalled uploads, partial bodies at stop, and
// the permissions of the data it keeps.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/json.hpp>
#include <future>

#include "tests/integration/app_process.h"

namespace vokmar::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr const char* CONSUMER = "vokmar-packaged-consumer";

// Sends `bytes` and reads until the server closes the connection or `timeout` passes.
struct RawExchange {
  std::string received;
  bool closed = false;  // the server closed the connection
};
RawExchange raw_exchange(unsigned short port, const std::string& bytes, std::chrono::milliseconds timeout = 5s) {
  boost::asio::io_context io;
  auto socket = connect_to(io, port);
  boost::asio::write(socket, boost::asio::buffer(bytes));
  timeval tv{.tv_sec = 0, .tv_usec = 200 * 1000};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  RawExchange out;
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    ssize_t n = ::recv(socket.native_handle(), buf, sizeof buf, 0);
    if (n == 0) {
      out.closed = true;
      break;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      out.closed = true;  // reset
      break;
    }
    out.received.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

unsigned status_of(const std::string& response) {
  if (response.size() < 12 || !response.starts_with("HTTP/1.")) return 0;
  return static_cast<unsigned>(std::stoi(response.substr(9, 3)));
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// One server for the tests that only send requests.
class HostileClientsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new AppProcess(CONSUMER, {{"VOKMAR_KEY_NONCE", "n0nce"}});
    ASSERT_TRUE(app_->wait_ready()) << app_->out();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static unsigned short port() { return app_->port(); }
  static std::string host() { return "127.0.0.1:" + std::to_string(port()); }
  static AppProcess* app_;
};
AppProcess* HostileClientsTest::app_ = nullptr;

struct FramingCase {
  const char* name;
  std::string head;  // request line and headers; "HOST" stands for the server's address
  unsigned status;
};

TEST_F(HostileClientsTest, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  // Each request is followed by a second one that must never be answered.
  const std::string smuggled = "GET /api/health HTTP/1.1\r\nHost: HOST\r\n\r\n";
  const FramingCase cases[] = {
      {"gzip", "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: gzip\r\n", 400},
      {"chunked then gzip", "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked, gzip\r\n",
       400},
      {"chunked twice", "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked, chunked\r\n",
       400},
      {"gzip in a second field",
       "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
       400},
      {"with Content-Length",
       "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
      {"HTTP/1.0 chunked", "POST /api/health HTTP/1.0\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\n", 400},
      {"empty", "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: \r\n", 400},
      {"xchunked", "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: xchunked\r\n", 501},
      {"identity", "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: identity\r\n", 501},
      {"chunked then identity",
       "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked, identity\r\n", 501},
      {"gzip then chunked", "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: gzip, chunked\r\n",
       501},
      {"no Host", "GET /api/health HTTP/1.1\r\n", 400},
      {"two Hosts", "GET /api/health HTTP/1.1\r\nHost: HOST\r\nHost: HOST\r\n", 400},
      {"two Hosts, second foreign", "GET /track/x HTTP/1.1\r\nHost: HOST\r\nHost: evil.example\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = raw_exchange(port(), replace_all(c.head + "\r\n" + smuggled, "HOST", host()));
    EXPECT_EQ(status_of(r.received), c.status) << r.received;
    EXPECT_EQ(count_of(r.received, "HTTP/1.1 "), 1u) << r.received;
    EXPECT_TRUE(r.closed);
  }
}

TEST_F(HostileClientsTest, SoundFramingStillServes) {
  const FramingCase cases[] = {
      {"chunked in capitals", "POST /api/health HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: Chunked\r\n", 405},
      {"HTTP/1.0 without Host", "GET /api/health HTTP/1.0\r\n", 403},
      {"HTTP/1.0 with Host", "GET /api/health HTTP/1.0\r\nHost: HOST\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = std::string(c.name).starts_with("chunked") ? "3\r\nabc\r\n0\r\n\r\n" : "";
    auto r = raw_exchange(port(), replace_all(c.head + "Connection: close\r\n\r\n" + body, "HOST", host()));
    EXPECT_EQ(status_of(r.received), c.status) << r.received;
  }
}

TEST_F(HostileClientsTest, AbsoluteFormTargetIsJudgedLikeHost) {
  const std::string p = std::to_string(port());
  const FramingCase cases[] = {
      {"foreign authority", "GET http://evil.example:" + p + "/api/health HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n",
       403},
      {"loopback, other port", "GET http://127.0.0.1:1/api/health HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n", 403},
      {"loopback authority", "GET http://127.0.0.1:" + p + "/api/health HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n",
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = raw_exchange(port(), c.head + "Connection: close\r\n\r\n");
    EXPECT_EQ(status_of(r.received), c.status) << r.received;
  }
}

TEST_F(HostileClientsTest, ExpectContinueIsMatchedWithoutRegardToCase) {
  for (const char* value : {"100-continue", "100-Continue", "100-CONTINUE"}) {
    SCOPED_TRACE(value);
    // Headers only: the interim answer must come before the body is sent.
    auto r = raw_exchange(port(),
                          "POST /api/health HTTP/1.1\r\nHost: " + host() + "\r\nExpect: " + value +
                              "\r\nContent-Length: 2\r\n\r\n",
                          1s);
    EXPECT_TRUE(r.received.starts_with("HTTP/1.1 100 Continue\r\n")) << r.received;
  }
}

// Bodies that once cost seconds of the event loop and gigabytes: a 60 MB array, deep nesting
// and a large array that fails validation.
TEST_F(HostileClientsTest, HugeAndDeepJsonIsRefusedQuicklyWithoutStallingOthers) {
  std::string huge = "[";
  huge.reserve(60'000'010);
  for (int i = 0; i < 30'000'000 - 1; ++i) huge += "0,";
  huge += "0]";
  std::atomic<bool> done{false};
  std::vector<std::future<std::pair<unsigned, double>>> posts;
  for (int i = 0; i < 4; ++i) {
    posts.push_back(std::async(std::launch::async, [&] {
      const auto started = std::chrono::steady_clock::now();
      auto r = http_request(port(), "POST", "/api/device/store", {{"Content-Type", "application/json"}}, huge);
      return std::make_pair(r.status, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }));
  }
  double worst_health = 0;
  auto watcher = std::async(std::launch::async, [&] {
    while (!done) {
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(http_get(port(), "/api/health").status, 200u);
      worst_health = std::max(worst_health,
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
  });
  for (auto& f : posts) {
    auto [status, seconds] = f.get();
    EXPECT_EQ(status, 413u);
    // Reading 60 MB takes a sanitizer build several seconds (a release build well under one);
    // what matters is that it is no longer parsed, copied and echoed.
    EXPECT_LT(seconds, 60.0);
  }
  done = true;
  watcher.get();
  EXPECT_LT(worst_health, 1.5);

  struct Case {
    const char* name;
    std::string body;
    unsigned status;
  };
  std::string large_array = "[";
  for (int i = 0; i < 1'500'000 - 1; ++i) large_array += "0,";
  large_array += "0]";
  const Case cases[] = {
      {"nested 100,000 deep", std::string(100'000, '[') + std::string(100'000, ']'), 422},
      {"nested 65 deep", std::string(65, '[') + std::string(65, ']'), 422},
      {"a 3 MB array in place of an object", large_array, 422},
      {"a 3 MB text in place of the key", R"({"device_key": [")" + std::string(3'000'000, 'k') + R"("]})", 422},
      {"one byte over the JSON limit", std::string(4 * 1024 * 1024 + 1, ' '), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto r = http_request(port(), "POST", "/api/device/store", {{"Content-Type", "application/json"}}, c.body);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(r.status, c.status);
    // The answer says what was wrong; it never repeats the input at length.
    EXPECT_LT(r.body.size(), 2000u) << r.body.substr(0, 300);
    EXPECT_TRUE(json::parse(r.body).as_object().contains("detail"));
  }
}

TEST_F(HostileClientsTest, ValidationAnswerCutsTheEchoedInput) {
  std::string members;
  for (int i = 0; i < 50; ++i) members += (i ? "," : "") + std::to_string(i);
  auto r = http_request(port(), "POST", "/api/device/store", {{"Content-Type", "application/json"}},
                        R"({"device_key": [)" + members + "]}");
  ASSERT_EQ(r.status, 422u);
  const json::value answer = json::parse(r.body);
  const auto& input = answer.at("detail").at(0).at("input");
  EXPECT_EQ(input.as_array().size(), 10u);
  EXPECT_EQ(input.as_array().at(9), 9);
}

TEST_F(HostileClientsTest, BufferedBodiesAreCappedAcrossRequests) {
  // Four uploads of 60 MB that stop after 1 MB hold 240 MB of the 256 MiB allowed: a fifth is
  // refused at its headers instead of adding its 60 MB.
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> stalled;
  const std::string head = "POST /api/device/store HTTP/1.1\r\nHost: " + host() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 60000001\r\n\r\n";
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(connect_to(io, port()));
    boost::asio::write(stalled.back(), boost::asio::buffer(head + std::string(1'000'000, ' ')));
  }
  // The server reads the stalled bytes at its own pace: ask again until it has counted them.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  RawExchange fifth = raw_exchange(port(), head, 500ms);
  while (status_of(fifth.received) != 503u && std::chrono::steady_clock::now() < deadline)
    fifth = raw_exchange(port(), head, 500ms);
  EXPECT_EQ(status_of(fifth.received), 503u) << fifth.received;
  EXPECT_TRUE(fifth.closed);
  stalled.clear();  // their bytes are given back when they go
  auto small = http_request(port(), "POST", "/api/device/store", {{"Content-Type", "application/json"}}, "{}");
  while (small.status == 503u && std::chrono::steady_clock::now() < deadline + 10s)
    small = http_request(port(), "POST", "/api/device/store", {{"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(small.status, 422u);
}

TEST(LogInjectionTest, ControlCharactersOfLoggedFieldsAreEscaped) {
  AppProcess app(CONSUMER);
  ASSERT_TRUE(app.wait_ready()) << app.out();
  struct Case {
    const char* target;
    const char* raw;      // must not reach the log
    const char* escaped;  // what the log shows instead
  };
  const Case cases[] = {
      {"/a%0d%0aFORGED-LINE", "\r\nFORGED-LINE", "/a\\x0d\\x0aFORGED-LINE"},
      {"/b%0aFORGED-TWO", "\nFORGED-TWO", "/b\\x0aFORGED-TWO"},
      {"/c%1b%5d0;PWNED%07", "\x1b]0;PWNED", "/c\\x1b]0;PWNED\\x07"},
      {"/d%c2%9b31mCSI", "\xc2\x9b" "31mCSI", "/d\\u009b31mCSI"},
      // (an encoded backslash never reaches routing: such a path is refused as ambiguous)
      {"/e%7fDEL", "\x7f" "DEL", "/e\\x7fDEL"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_get(app.port(), c.target).status, 404u) << c.target;
  ASSERT_EQ(app.stop(), 0);
  const std::string out = app.out();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(out.find(c.raw), std::string::npos);
    EXPECT_NE(out.find(c.escaped), std::string::npos) << out;
  }
  EXPECT_EQ(out.find('\x07'), std::string::npos);
}

// /proc/<pid>/stat: user and system time in clock ticks.
double cpu_seconds(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(DescriptorExhaustionTest, AcceptingPausesAndLogsOncePerPause) {
  AppProcess app(CONSUMER, {}, false, 64);
  ASSERT_TRUE(app.wait_ready()) << app.out();
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(connect_to(io, app.port()));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (count_of(app.out(), "Accept paused") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(count_of(app.out(), "Accept paused"), 1u) << app.out();
  // What is measured is the child process's own CPU over real time while it is paused (a spin
  // would burn a core): no test clock drives another process, so this window stays real.
  const double before = cpu_seconds(app.pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LT(cpu_seconds(app.pid()) - before, 0.5);
  EXPECT_EQ(count_of(app.out(), "Accept paused"), 1u) << app.out();
  EXPECT_EQ(count_of(app.out(), "Accept failed"), 0u);
  clients.clear();
  // The connection waits in the backlog until the pause ends, then is served.
  EXPECT_EQ(http_get_status(app.port()), 200u);
  EXPECT_EQ(app.stop(), 0);
}

TEST(ShutdownTest, PartialBodiesDoNotHoldTheStop) {
  AppProcess app(CONSUMER);
  ASSERT_TRUE(app.wait_ready()) << app.out();
  boost::asio::io_context io;
  auto partial = connect_to(io, app.port());
  boost::asio::write(partial, boost::asio::buffer("POST /api/device/store HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                  std::to_string(app.port()) +
                                                  "\r\nContent-Length: 1000\r\n\r\n0123456789"));
  auto idle = connect_to(io, app.port());
  // A round trip on a third connection: the server has taken the two before it.
  ASSERT_EQ(http_get(app.port(), "/api/health").status, 200u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app.stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(app.out().find("still open after the graceful time-out"), std::string::npos);
}

TEST(PrivateFilesTest, DataRootAndDatabaseAreTheUsersOnly) {
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "left open by an earlier start" : "fresh");
    auto home = make_temp_dir("home");
    const fs::path root = home / "vokmar";
    if (existing) {
      fs::create_directories(root);
      ::chmod(root.c_str(), 0755);
      std::ofstream(root / "vokmar.db").close();
      ::chmod((root / "vokmar.db").c_str(), 0644);
    }
    {
      AppProcess app(CONSUMER, {{"XDG_DATA_HOME", home.string()}});
      ASSERT_TRUE(app.wait_ready()) << app.out();
      EXPECT_EQ(mode_of(root), 0700u);
      for (const char* name : {"vokmar.db", "vokmar.db-wal", "vokmar.db-shm", ".env"}) {
        SCOPED_TRACE(name);
        if (fs::exists(root / name)) {
          EXPECT_EQ(mode_of(root / name), 0600u);
        } else {
          EXPECT_NE(std::string(name), "vokmar.db");
        }
      }
      EXPECT_EQ(app.stop(), 0);
    }
    fs::remove_all(home);
  }
}

}  // namespace
}  // namespace vokmar::testing
