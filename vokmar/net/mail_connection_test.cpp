/*
 * Exercises the mail connection over real sockets: scripted Python peers run as child processes,
 * and bare loopback listeners that a test accepts from or leaves alone. The peer tests share one
 * temporary directory and one test CA, while each picks its own port. Coroutine calls run to their
 * end through run_coroutine, or on an io_context stepped by hand where blocking calls then use the
 * same connection. Results are checked as received text, exception types and exact time-out
 * messages, so rewording a message in the connection fails tests here.
 */
#include "vokmar/net/mail_connection.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace vokmar::net {
namespace {

namespace asio = boost::asio;
using testing::ChildProcess;

// A listening socket on 127.0.0.1 at a port of the system's choice: its descriptor, `port` set;
// -1 when it cannot be made. `receive_buffer`, when not 0, bounds what its connections take in.
int loopback_listener(std::uint16_t& port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // sin_port stays 0 from this initialisation, which asks the kernel for a free port; getsockname
  // below reads back the one it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The buffer size has to be set before listen, because accepted sockets inherit it from the
  // listener. The first call that fails ends the chain and leads to the close, so no descriptor
  // leaks.
  if ((receive_buffer != 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// The override counts only when the flag is true and the path is neither null nor empty; the other
// combinations fall back to the shipped bundle. A missing file and a file without a certificate
// must both throw.
TEST(MailConnection, TrustFileFollowsTheDeveloperSeamOnly) {
  EXPECT_EQ(mail_ca_file("/tmp/test-ca.pem", true), "/tmp/test-ca.pem");
  EXPECT_EQ(mail_ca_file("/tmp/test-ca.pem", false), shipped_ca_bundle());
  EXPECT_EQ(mail_ca_file("", true), shipped_ca_bundle());
  EXPECT_EQ(mail_ca_file(nullptr, true), shipped_ca_bundle());
  EXPECT_EQ(shipped_ca_bundle().filename(), "ca-bundle.pem");
  // The build puts the system bundle there, and it parses.
  EXPECT_NE(mail_trust_for(shipped_ca_bundle()), nullptr);
  testing::TempDir dir("trust");
  EXPECT_THROW(mail_trust_for(dir.path() / "missing.pem"), MailTrustError);
  // The temporary stream is destroyed at the end of this statement, so the text is flushed to disk
  // before mail_trust_for reads it.
  std::ofstream(dir.path() / "empty.pem") << "no certificate here\n";
  EXPECT_THROW(mail_trust_for(dir.path() / "empty.pem"), MailTrustError);
}

// Holds what is shared by the whole suite in static pointers, made before the first test and
// deleted after the last, so the certificates are not generated again for each test.
class MailConnectionPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("mail-conn");
    ca_ = new testing::TestCa(dir_->path() / "ca");
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the CA was given a path inside the directory.
    delete ca_;
    delete dir_;
  }
  // Runs mail_fakes.py with the mode, the port and then `extra` as arguments. Mode and port
  // together name the log: trickle on port 40001 writes trickle40001.log.
  static ChildProcess fake(const std::string& mode, std::uint16_t port, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {testing::python3(), (testing::support_dir() / "mail_fakes.py").string(), mode,
                                     std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return ChildProcess(argv, dir_->path() / (mode + std::to_string(port) + ".log"), "listening");
  }
  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCa* ca_ = nullptr;
};

// Connects to one peer twice, by name and by address, and compares what the peer logged. TLS
// server name indication may not carry a literal address, so the second connection must show none.
TEST_F(MailConnectionPeers, SniCarriesNamesNeverAddresses) {
  const auto port = testing::free_port();
  std::vector<std::string> argv = {testing::python3(), (testing::support_dir() / "mail_fakes.py").string(), "sni",
                                   std::to_string(port), ca_->good().chain.string(), ca_->good().key.string()};
  ChildProcess peer(argv, dir_->path() / "sni.log", "listening");
  struct Case {
    std::string host;
    std::string seen;
  };
  const Case cases[] = {{"localhost", "sni=localhost"}, {"127.0.0.1", "sni=-"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // The closure is a temporary that lives until the full expression ends, so its captured
    // references stay valid while run_coroutine drives the coroutine.
    auto line = vokmar::testing::run_coroutine([&]() -> asio::awaitable<std::string> {
      MailEndpoint endpoint{c.host, port, true, std::chrono::seconds(5), mail_trust_for(ca_->root())};
      auto conn = co_await MailConnection::open(std::move(endpoint));
      EXPECT_TRUE(conn->is_tls());
      EXPECT_TRUE(conn->peer_is_loopback());
      co_return co_await conn->read_line(1000);
    }());
    EXPECT_EQ(line, "554 5.0.0 no service");
    ++n;
    // The peer prints from another process, so wait until it has logged as many entries as there
    // were connections. In the second round n is 2, and the entry left by the first cannot satisfy
    // the wait.
    ASSERT_TRUE(peer.wait_until_output([&](const std::string& out) {
      std::size_t count = 0;
      for (auto p = out.find("sni="); p != std::string::npos; p = out.find("sni=", p + 1)) ++count;
      return count == static_cast<std::size_t>(n);
    }));
    const std::string out = peer.output();
    // Takes the newest entry and one character more than the expected text, so the newline is
    // compared too: for sni=localhost that is 14 characters, and a longer name would not match.
    EXPECT_EQ(out.substr(out.rfind("sni=")).substr(0, c.seen.size() + 1), c.seen + "\n");
  }
}

// The line limit has to end this read, not the five-second deadline: the expected type is
// MailProtocolError, whereas the time-outs tested below are caught as MailConnectionError.
TEST_F(MailConnectionPeers, EndlessLineFailsAtItsBound) {
  const auto port = testing::free_port();
  auto peer = fake("endless", port);
  EXPECT_THROW(vokmar::testing::run_coroutine([&]() -> asio::awaitable<void> {
                 MailEndpoint endpoint{"127.0.0.1", port, false, std::chrono::seconds(5), nullptr};
                 auto conn = co_await MailConnection::open(std::move(endpoint));
                 co_await conn->read_line(8192);
               }()),
               MailProtocolError);
}

// The deadline is each read's, not the whole exchange's: twenty lines a tenth of a second apart
// take longer than it and all arrive; then the peer falls silent and the next read times out.
// Read through the io_context and in the calling thread alike.
TEST_F(MailConnectionPeers, EachReadHasItsOwnDeadline) {
  const auto port = testing::free_port();
  auto peer = fake("trickle", port, {ca_->good().chain.string(), ca_->good().key.string()});
  // own_tls opens with the TLS flag off and does the handshake afterwards through
  // start_tls_blocking; the other two have TLS once open completes.
  enum class Mode { io_context, blocking, own_tls };
  for (const Mode mode : {Mode::io_context, Mode::blocking, Mode::own_tls}) {
    SCOPED_TRACE(mode == Mode::io_context ? "io_context" : mode == Mode::blocking ? "blocking" : "own TLS");
    const bool blocking = mode != Mode::io_context;
    // Declared before conn so that it is destroyed after it; the connection's timer and socket
    // depend on it.
    asio::io_context io;
    std::unique_ptr<MailConnection> conn;
    asio::co_spawn(io,
                   MailConnection::open({"localhost", port, mode != Mode::own_tls, std::chrono::milliseconds(1500),
                                         mail_trust_for(ca_->root())}),
                   [&](std::exception_ptr e, std::unique_ptr<MailConnection> c) {
                     // Thrown from a completion handler, the error comes out of run_one and fails
                     // the test with its real cause.
                     if (e) std::rethrow_exception(e);
                     conn = std::move(c);
                   });
    // Until it is open: an open connection's deadline timer keeps the io_context's work going.
    while (!conn && io.run_one() > 0) {
    }
    ASSERT_TRUE(conn);
    if (mode == Mode::own_tls) {
      conn->start_tls_blocking();
      EXPECT_TRUE(conn->is_tls());
      // Its reads and writes are the blocking ones only.
      EXPECT_THROW(vokmar::testing::run_coroutine([&]() -> asio::awaitable<void> { co_await conn->write("x"); }()),
                   MailProtocolError);
    }
    // Gives all modes one call shape. The handler writes to a local by reference, so the lambda
    // may return only once that handler has run or an exception has left run_one.
    const auto read_line = [&]() -> std::string {
      if (blocking) return conn->read_line_blocking(100);
      std::string line;
      asio::co_spawn(io, conn->read_line(100), [&](std::exception_ptr e, std::string l) {
        if (e) std::rethrow_exception(e);
        line = std::move(l);
      });
      // Clears the stopped state an io_context enters when it runs out of work; without this
      // run_one could return 0 at once and the line would come back empty.
      io.restart();
      // An empty string means not yet read, which works because the expected lines are never
      // empty.
      while (line.empty() && io.run_one() > 0) {
      }
      return line;
    };
    const auto started = std::chrono::steady_clock::now();
    for (int n = 1; n <= 20; ++n) EXPECT_EQ(read_line(), "line " + std::to_string(n));
    // Guards the loop above: had the lines come faster than the limit, their arrival would prove
    // nothing about separate deadlines.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    try {
      read_line();
      ADD_FAILURE() << "no time-out";
    } catch (const MailConnectionError& e) {
      // The message names the host as it was given to open, not the address it resolved to.
      EXPECT_EQ(std::string(e.what()), "timed out reading from localhost after 1500 ms");
    }
    EXPECT_FALSE(conn->is_open());
  }
}

TEST_F(MailConnectionPeers, DeadlinesAndCancellationCloseTheSocket) {
  // A listener that never accepts: connected, and nothing ever comes.
  std::uint16_t port = 0;
  // The kernel completes connections into the listen queue without an accept, so open succeeds and
  // only the read is left waiting.
  const int fd = loopback_listener(port);
  ASSERT_GE(fd, 0);

  // A step that overruns its deadline.
  try {
    vokmar::testing::run_coroutine([&]() -> asio::awaitable<void> {
      MailEndpoint endpoint{"127.0.0.1", port, false, std::chrono::milliseconds(200), nullptr};
      auto conn = co_await MailConnection::open(std::move(endpoint));
      co_await conn->read_line(100);
    }());
    ADD_FAILURE() << "no time-out";
  } catch (const MailConnectionError& e) {
    EXPECT_EQ(std::string(e.what()), "timed out reading from 127.0.0.1 after 200 ms");
  }

  // Cancelled from outside: the socket is closed and the cancellation comes out as such.
  bool open_after = true;
  bool cancelled = false;
  vokmar::testing::run_coroutine([&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    // Thirty seconds lies far beyond the 100 ms timer, so the connection's own deadline cannot be
    // what ends the read.
    MailEndpoint endpoint{"127.0.0.1", port, false, std::chrono::seconds(30), nullptr};
    auto conn = co_await MailConnection::open(std::move(endpoint));
    asio::steady_timer stop(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    // Notes the error code and rethrows, so the race still sees this branch fail. A cancellation
    // translated into another exception type would leave `cancelled` false.
    auto reader = [&]() -> asio::awaitable<void> {
      try {
        co_await conn->read_line(100);
      } catch (const boost::system::system_error& e) {
        cancelled = e.code() == asio::error::operation_aborted;
        throw;
      }
    };
    // The operator cancels the read when the timer completes and waits for both branches to end,
    // so `cancelled` is settled once the co_await returns. Index 1 is the timer.
    auto race = reader() || stop.async_wait(asio::use_awaitable);
    auto outcome = co_await std::move(race);
    EXPECT_EQ(outcome.index(), 1u);
    // Has to be read here, since conn is destroyed when the coroutine ends.
    open_after = conn->is_open();
  }());
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(open_after);

  // Nobody listening: the connection fails at once.
  ::close(fd);
  EXPECT_THROW(vokmar::testing::run_coroutine([&]() -> asio::awaitable<void> {
                 MailEndpoint endpoint{"127.0.0.1", port, false, std::chrono::seconds(5), nullptr};
                 co_await MailConnection::open(std::move(endpoint));
               }()),
               MailConnectionError);
}

// Written without the io_context: everything arrives, in order, however many chunks it takes;
// a peer that stops reading makes the write time out, and the connection is closed.
TEST_F(MailConnectionPeers, BlockingWritesArriveWholeOrTimeOut) {
  // Peers that take in little at a time: a write of several chunks has to wait for room.
  std::uint16_t port = 0;
  const int listener = loopback_listener(port, 4096);
  ASSERT_GE(listener, 0);
  // The connections' io_context outlives them.
  asio::io_context io;
  // Steps the shared io_context just until the connection is handed over; after that the blocking
  // calls work without it. The restart matters on the second use, when the first may have left it
  // stopped.
  const auto open = [&] {
    std::unique_ptr<MailConnection> conn;
    asio::co_spawn(io, MailConnection::open({"127.0.0.1", port, false, std::chrono::milliseconds(300), nullptr}),
                   [&](std::exception_ptr e, std::unique_ptr<MailConnection> c) {
                     if (e) std::rethrow_exception(e);
                     conn = std::move(c);
                   });
    io.restart();
    while (!conn && io.run_one() > 0) {
    }
    return conn;
  };

  // Three full chunks and a short one of 17 bytes. The running alphabet can reveal pieces out of
  // order, which one repeated character could not.
  std::string data(3 * MailConnection::kWriteChunk + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  {
    auto conn = open();
    ASSERT_TRUE(conn);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string received;
    // Must read while the write is under way, or a write larger than the socket buffers would wait
    // for room until it timed out.
    std::thread reader([&] {
      char buf[4096];
      for (ssize_t n; (n = ::read(peer, buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
    });
    conn->write_blocking(data);
    // Closing gives the reader its end of file; joining first would wait forever. `received`
    // belongs to the thread until the join.
    conn->close();
    reader.join();
    ::close(peer);
    // Compared as a bool so that a failure prints two sizes instead of two long strings.
    EXPECT_TRUE(received == data) << received.size() << " bytes of " << data.size();
  }
  {
    auto conn = open();
    ASSERT_TRUE(conn);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    try {
      // The peer is accepted but never read from, and 64 MiB is far more than the socket buffers
      // hold, so the write has to stall.
      conn->write_blocking(std::string(64 * 1024 * 1024, 'x'));
      ADD_FAILURE() << "no time-out";
    } catch (const MailConnectionError& e) {
      EXPECT_EQ(std::string(e.what()), "timed out writing to 127.0.0.1 after 300 ms");
    }
    EXPECT_FALSE(conn->is_open());
    ::close(peer);
  }
  ::close(listener);
}

}  // namespace
}  // namespace vokmar::net
