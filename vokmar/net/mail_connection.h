#pragma once
// One connection to a mail server (SMTP now, IMAP too), on the event loop: resolve and connect
// address by address, implicit TLS or an upgrade later (STARTTLS), bounded line reads and
// chunked writes, every step under its own deadline. A step that overruns its deadline closes
// the socket and fails with MailConnectionError; a cancelled step closes the socket and ends with
// asio's operation_aborted, which callers let propagate. A connection that one thread drives
// (the IMAP client) may instead, once connected, run its TLS session, reads and writes in that
// thread without the io_context, OpenSSL reading and writing the socket itself and each wait in
// poll() under the step deadline.
//
// TLS trusts only a CA bundle: the one shipped with the program (resource_root()/ca-bundle.pem),
// or, in developer builds only, the file named by the environment variable VOKMAR_TEST_CA_FILE. Each bundle is
// parsed once into a shared store, with one client context over it that every connection shares
// (it is never changed once made; making one costs more than a whole handshake's own work). Each
// connection verifies the peer's chain and its host name on its own TLS session (an IP literal
// is checked as an address and gets no SNI), and speaks TLS 1.2 at least.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::net {

// The network failed: the host cannot be resolved or reached, refuses or drops the connection,
// a step overran its deadline, the TLS handshake or the certificate check failed.
VOKMAR_DECLARE_ERROR(MailConnectionError, core::Error);
// The peer ended the stream (or cut TLS short) while a read waited for more.
VOKMAR_DECLARE_ERROR(MailClosedError, MailConnectionError);
// The peer broke the protocol at the connection level: bytes sent ahead of a TLS upgrade, a line
// longer than the bound.
VOKMAR_DECLARE_ERROR(MailProtocolError, core::Error);
// The trust store cannot be read (a missing or certificate-less CA file).
VOKMAR_DECLARE_ERROR(MailTrustError, core::Error);

// A parsed CA bundle, shared by every connection that trusts it.
class MailTrust {
 public:
  // Parses the PEM bundle. Throws MailTrustError when it cannot be read or holds no certificate.
  explicit MailTrust(const std::filesystem::path& ca_file);
  ~MailTrust();
  MailTrust(const MailTrust&) = delete;
  MailTrust& operator=(const MailTrust&) = delete;
  // The store (X509_STORE*), for a new context.
  void* store() const noexcept { return store_; }
  // The client context over the store that connections share: only ever read once made.
  boost::asio::ssl::context& client_context() const noexcept { return *client_context_; }

 private:
  void* store_ = nullptr;
  std::unique_ptr<boost::asio::ssl::context> client_context_;
};

// The trust of a bundle, parsed on the first call for that path and kept for the process.
std::shared_ptr<const MailTrust> mail_trust_for(const std::filesystem::path& ca_file);
// The CA bundle shipped with the program.
std::filesystem::path shipped_ca_bundle();
// The CA file mail connections trust: `test_ca_file` (the value of VOKMAR_TEST_CA_FILE) when
// `dev_build` and it is set and not empty, else the shipped bundle.
std::filesystem::path mail_ca_file(const char* test_ca_file, bool dev_build);
// mail_trust_for(mail_ca_file(getenv("VOKMAR_TEST_CA_FILE"), is_dev_build())).
std::shared_ptr<const MailTrust> default_mail_trust();

// A new TLS client context over the trust: peer verification required, TLS 1.2 at least.
std::unique_ptr<boost::asio::ssl::context> make_mail_tls_context(const MailTrust& trust);

struct MailEndpoint {
  std::string host;
  std::uint16_t port = 0;
  bool implicit_tls = false;
  std::chrono::milliseconds timeout{30000};  // for each step
  std::shared_ptr<const MailTrust> trust;     // required for implicit TLS and upgrades
  // When set, no step runs past it, whatever its own timeout leaves.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

class MailConnection {
 public:
  // Resolves and connects (the addresses in turn, all within one deadline), then runs the TLS
  // handshake when implicit_tls is set.
  static boost::asio::awaitable<std::unique_ptr<MailConnection>> open(MailEndpoint endpoint);

  ~MailConnection();
  MailConnection(const MailConnection&) = delete;
  MailConnection& operator=(const MailConnection&) = delete;

  // Upgrades the plain connection to TLS. Bytes the peer sent that were not read yet fail with
  // MailProtocolError before the handshake: they would otherwise pass for data sent over TLS.
  boost::asio::awaitable<void> start_tls();
  // The next line without its line break (CRLF or LF). Throws MailProtocolError when no line
  // break comes within max_bytes, MailConnectionError when the stream ends first.
  boost::asio::awaitable<std::string> read_line(std::size_t max_bytes);
  // Appends exactly `count` bytes to `out`: first what is buffered, then reads of at most
  // kReadChunk bytes, each under its own deadline. `out` grows with what arrives, never by the
  // count up front. Throws MailClosedError when the stream ends first.
  boost::asio::awaitable<void> read_exact(std::size_t count, std::string& out);
  // What read_line and read_exact give when what was read already holds it, without a read:
  // the next whole line (none when no line break is buffered yet), and `count` bytes appended
  // to `out` (false, with nothing taken, when fewer are buffered).
  std::optional<std::string> buffered_line();
  bool take_buffered(std::size_t count, std::string& out);
  // read_line and read_exact for a connection whose io_context only its caller runs: the same
  // results and errors, read without the io_context, each read waiting in poll() under its own
  // deadline.
  std::string read_line_blocking(std::size_t max_bytes);
  void read_exact_blocking(std::size_t count, std::string& out);
  // Writes everything, in chunks of at most kWriteChunk bytes, each under its own deadline.
  boost::asio::awaitable<void> write(std::string_view data);

  // A connection used from one thread without the io_context, once open: start_tls_blocking()
  // runs the TLS handshake in the calling thread, OpenSSL reading and writing the socket itself
  // (the same trust, peer checks and failures as start_tls), each wait in poll() under the step
  // deadline. Such a connection is then read and written by the blocking calls only
  // (read_line_blocking, read_exact_blocking, write_blocking); the io_context ones throw
  // MailProtocolError.
  void start_tls_blocking();
  // write() without the io_context: the same chunks and deadlines, each wait in poll().
  void write_blocking(std::string_view data);
  // Closes the socket at once; idempotent.
  void close() noexcept;

  bool is_tls() const noexcept { return tls_ != nullptr || own_tls_ != nullptr; }
  bool is_open() const noexcept;
  const std::string& host() const noexcept { return endpoint_.host; }
  // True when the peer's address is a loopback address.
  bool peer_is_loopback() const noexcept { return peer_loopback_; }
  // The local address in the form of an address literal ("[127.0.0.1]", "[IPv6:::1]").
  std::string local_address_literal() const;
  void set_timeout(std::chrono::milliseconds timeout) noexcept { endpoint_.timeout = timeout; }

  static constexpr std::size_t kWriteChunk = 64 * 1024;
  static constexpr std::size_t kReadChunk = 64 * 1024;
  // What read_line asks for at a time: one TLS record's worth.
  static constexpr std::size_t kLineReadChunk = 16 * 1024;

 private:
  explicit MailConnection(MailEndpoint endpoint, boost::asio::any_io_executor executor);

  boost::asio::awaitable<void> connect();
  boost::asio::awaitable<void> handshake();
  // The peer checks of a new TLS session: the host name (with SNI) or the address literal.
  void check_peer_on(SSL* ssl);
  // The TLS session, whichever side runs it, or null.
  SSL* ssl_session() const noexcept;
  // Waits in poll() for `events` on the socket until `due`: false, with the step marked timed
  // out, when it passes first; `ec` set when poll() fails.
  bool wait_socket(short events, std::chrono::steady_clock::time_point due, boost::system::error_code& ec);
  // Runs one OpenSSL call on own_tls_ (`call` returns its result, 1 on success): true when it
  // succeeded; else false, with its failure in `ec`, or `ec` clear and `events` saying what to
  // wait for before calling again.
  template <class Call>
  bool own_tls_step(Call&& call, short& events, boost::system::error_code& ec);
  // Refuses a TLS upgrade of a connection that runs TLS already, or holds bytes read ahead of it
  // (closing it then: they would pass for data sent over TLS).
  void check_upgrade();
  // Refuses the io_context calls on a connection that runs TLS in its caller's thread.
  void refuse_if_own_tls() const;
  // The due time of a step starting now: its timeout, cut short by the endpoint's deadline.
  std::chrono::steady_clock::time_point step_due() const noexcept;
  // Starts the deadline of one step; settle() ends it and turns its outcome into an error.
  void arm();
  // (Re)starts the timer's wait for the due time of the step under way.
  void wait_for_deadline();
  // Ends the current step's deadline and the timer's wait.
  void stop_deadline() noexcept;
  // One read into `target` under the step deadline, over TLS or plain TCP; the error is the
  // caller's to settle.
  boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(boost::asio::mutable_buffer target);
  // The same without the io_context; a read that would wait waits in poll() until the deadline.
  std::size_t read_some_blocking(boost::asio::mutable_buffer target, boost::system::error_code& ec);
  void settle(std::string_view what, const boost::system::error_code& ec);
  // read_line's steps: the next whole line of the buffer when it holds one (looked for from
  // `searched` on); else room for the next read at the buffer's end. Throws MailProtocolError
  // when the line outgrows max_bytes.
  void start_line_read();
  std::optional<std::string> line_or_room(std::size_t& searched, std::size_t max_bytes,
                                          boost::asio::mutable_buffer& room);
  // read_exact's steps: what is buffered appended to `out` (the count still owed returned); room
  // in `out` for the next read; a read's outcome settled, `out` cut to what arrived on failure.
  std::size_t take_front(std::size_t count, std::string& out);
  static boost::asio::mutable_buffer exact_room(std::string& out, std::size_t filled, std::size_t count);
  void settle_exact(const boost::system::error_code& ec, std::string& out, std::size_t filled);
  void cancel_io() noexcept;
  // Drops `count` bytes from the front of what is buffered.
  void consume(std::size_t count) noexcept;

  MailEndpoint endpoint_;
  boost::asio::any_io_executor executor_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls_;
  // The TLS session OpenSSL runs over the socket itself, after start_tls_blocking().
  SSL* own_tls_ = nullptr;
  boost::asio::steady_timer timer_;
  // The step deadline's state, shared with the timer's pending wait, which may outlive the
  // connection (it then finds `owner` null).
  struct Deadline {
    MailConnection* owner = nullptr;
    std::chrono::steady_clock::time_point due{};
    std::uint64_t wait = 0;  // numbers the timer's waits; only the latest one acts
    bool active = false;     // a step is under way
    bool waiting = false;    // the latest wait is pending
    bool timed_out = false;  // the step under way overran its due time
  };
  std::shared_ptr<Deadline> deadline_ = std::make_shared<Deadline>();
  bool peer_loopback_ = false;
  // What was read and not yet taken: buffer_[start_, size()). Taking from the front moves start_
  // instead of the bytes behind it.
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace vokmar::net
