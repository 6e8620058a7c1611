/*
 * Drives one mail server connection through TCP connect, optional TLS, buffered reads and chunked
 * writes, either as coroutines or as calls that block in poll(). A step takes its due time from
 * step_due(), does its I/O and hands the error code to settle(), which closes the connection and
 * throws when the step failed. Coroutine steps are cut off by a shared timer, blocking ones by the
 * time left for poll(). Reads share buffer_ and start_, so lines and counted blocks can be mixed.
 * The socket lives in socket_ until handshake() moves it into tls_; start_tls_blocking() leaves it
 * there under own_tls_.
 */
#include "vokmar/net/mail_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "vokmar/config/paths.h"
#include "vokmar/config/settings.h"

namespace vokmar::net {

namespace asio = boost::asio;
using boost::system::error_code;
using asio::ip::tcp;

namespace {

// Operations awaited with this token return their error code instead of throwing, so settle() can
// look at the timeout flag before an error becomes an exception.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Takes the newest queued error as text, empty when there is none, and empties this thread's queue
// so that a later OpenSSL call is not blamed for an old failure.
std::string openssl_error_text() {
  const unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

// --- trust ---

MailTrust::MailTrust(const std::filesystem::path& ca_file) {
  X509_STORE* store = X509_STORE_new();
  if (!store) throw std::bad_alloc();
  if (X509_STORE_load_file(store, ca_file.c_str()) != 1) {
    X509_STORE_free(store);
    const std::string detail = openssl_error_text();
    throw MailTrustError("cannot read the CA file " + ca_file.string() + (detail.empty() ? "" : ": " + detail));
  }
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  bool any = false;
  for (int i = 0; objects && i < sk_X509_OBJECT_num(objects); ++i) {
    X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
    // A store can also hold revocation lists. They do not count, so a file with nothing but those
    // is refused below.
    if (X509_OBJECT_get_type(object) != X509_LU_X509) continue;
    any = true;
    // The certificate's extensions (key identifiers, constraints) are decoded now, before any
    // connection shares it: else the first verifications decode them on several threads at once.
    X509_check_purpose(X509_OBJECT_get0_X509(object), -1, 0);
  }
  if (!any) {
    X509_STORE_free(store);
    throw MailTrustError("the CA file " + ca_file.string() + " holds no certificate");
  }
  // store_ has to be set before the context is made, since make_mail_tls_context() reads it
  // through store(). The destructor does not run when a constructor throws, hence the free by hand
  // below.
  store_ = store;
  try {
    client_context_ = make_mail_tls_context(*this);
  } catch (...) {
    X509_STORE_free(store);
    throw;
  }
}

MailTrust::~MailTrust() {
  client_context_.reset();
  X509_STORE_free(static_cast<X509_STORE*>(store_));
}

std::shared_ptr<const MailTrust> mail_trust_for(const std::filesystem::path& ca_file) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const MailTrust>> cache;
  // The lock is held while the file is parsed: two first callers for one path get the same object,
  // and callers for other paths wait meanwhile. The key is the path's text, so two spellings of
  // one file are parsed separately.
  std::lock_guard lock(mu);
  auto& slot = cache[ca_file.string()];
  if (!slot) {
    try {
      slot = std::make_shared<const MailTrust>(ca_file);
    } catch (...) {
      // A failed parse leaves no empty entry behind, and the next call for the path tries again.
      cache.erase(ca_file.string());
      throw;
    }
  }
  return slot;
}

std::filesystem::path shipped_ca_bundle() { return paths::resource_root() / "ca-bundle.pem"; }

std::filesystem::path mail_ca_file(const char* test_ca_file, bool dev_build) {
  if (dev_build && test_ca_file && *test_ca_file) return test_ca_file;
  return shipped_ca_bundle();
}

std::shared_ptr<const MailTrust> default_mail_trust() {
  return mail_trust_for(mail_ca_file(std::getenv("VOKMAR_TEST_CA_FILE"), is_dev_build()));
}

// The MailTrust constructor calls this on an object whose client context is still null, so only
// trust.store() may be used here.
std::unique_ptr<asio::ssl::context> make_mail_tls_context(const MailTrust& trust) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    throw MailTrustError("cannot require TLS 1.2: " + openssl_error_text());
  }
  // The set1 call takes a reference of its own, so the context and the MailTrust each release the
  // store once.
  SSL_CTX_set1_cert_store(native, static_cast<X509_STORE*>(trust.store()));
  ctx->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  return ctx;
}

// --- connection ---

MailConnection::MailConnection(MailEndpoint endpoint, asio::any_io_executor executor)
    : endpoint_(std::move(endpoint)),
      executor_(executor),
      resolver_(executor),
      socket_(executor),
      timer_(executor) {
  deadline_->owner = this;
}

MailConnection::~MailConnection() {
  close();
  deadline_->owner = nullptr;
}

bool MailConnection::is_open() const noexcept {
  return tls_ ? tls_->next_layer().is_open() : socket_.is_open();
}

// Also runs from the destructor and from settle() on failure. It leaves deadline_->timed_out as it
// is, and a second call finds the session pointer null and the sockets closed, with their errors
// dropped into ec.
void MailConnection::close() noexcept {
  error_code ec;
  stop_deadline();
  resolver_.cancel();
  // The session goes before the socket: it holds the descriptor's number, which a later socket
  // may be given.
  if (own_tls_) {
    SSL_free(own_tls_);
    own_tls_ = nullptr;
  }
  if (tls_) {
    tls_->next_layer().shutdown(tcp::socket::shutdown_both, ec);
    tls_->next_layer().close(ec);
  }
  // Once handshake() has moved the socket into tls_, socket_ is an unopened one and these two
  // calls only set ec.
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

// Cancels without closing: the waiting coroutine resumes with operation_aborted, and its settle()
// call then does the closing.
void MailConnection::cancel_io() noexcept {
  error_code ec;
  resolver_.cancel();
  if (tls_)
    tls_->next_layer().cancel(ec);
  else
    socket_.cancel(ec);
}

// The deadline timer is set once and left running from step to step: a step only moves its due
// time. When the wait ends before the due time of the step under way, it waits again for that;
// resetting the timer on every read would cost two system calls and two cancelled handlers each.
std::chrono::steady_clock::time_point MailConnection::step_due() const noexcept {
  // With a timeout of 30 s, a deadline 5 s away makes the step due in 5 s, and one 60 s away
  // leaves it at 30 s.
  const auto due = std::chrono::steady_clock::now() + endpoint_.timeout;
  return endpoint_.deadline && *endpoint_.deadline < due ? *endpoint_.deadline : due;
}

// Say a step starts at 0 s with a 30 s timeout and the next at 10 s. The second is due at 40 s,
// the pending wait ends at 30 s, so the timer is left alone; at 30 s its handler sees that 40 s is
// not reached and waits again.
void MailConnection::arm() {
  Deadline& d = *deadline_;
  d.timed_out = false;
  d.active = true;
  d.due = step_due();
  // A pending wait that ends no later than the new due time wakes up and waits on.
  if (d.waiting && timer_.expiry() <= d.due) return;
  // Reached when no wait is pending, or when the pending one would end too late, as after
  // set_timeout() shortened the timeout.
  wait_for_deadline();
}

void MailConnection::wait_for_deadline() {
  // The handler captures this shared pointer rather than the connection, so the state it checks is
  // still there if the connection has been destroyed.
  auto d = deadline_;
  d->waiting = true;
  // Moving the expiry cancels a pending wait, but a handler already queued still runs with a clear
  // error code. Its outdated number is what makes it return.
  const std::uint64_t wait = ++d->wait;
  timer_.expires_at(d->due);
  timer_.async_wait([d, wait](const error_code& ec) {
    // A later wait or close() replaced this one, or the connection is gone.
    if (wait != d->wait) return;
    d->waiting = false;
    // Between steps active is false and the wait is not renewed. As waiting is now false too, the
    // next arm() starts a new one.
    if (ec || !d->owner || !d->active) return;
    if (std::chrono::steady_clock::now() < d->due) {
      d->owner->wait_for_deadline();
      return;
    }
    // The flag tells settle() that the operation_aborted caused by cancel_io() is a timeout and
    // not a cancellation by the caller.
    d->timed_out = true;
    d->owner->cancel_io();
  });
}

void MailConnection::stop_deadline() noexcept {
  Deadline& d = *deadline_;
  d.active = false;
  d.waiting = false;
  // Raising the number disarms a handler that is already queued and that cancel() can no longer
  // stop.
  ++d.wait;
  timer_.cancel();
}

// Ends a step, and the order of the tests matters. A timeout comes first, because it shows up as
// operation_aborted in coroutine steps and with a clear ec in blocking ones. Success returns with
// the connection open; a cancellation keeps asio's own error; the rest becomes MailClosedError or
// MailConnectionError. Each throwing path closes the connection first.
void MailConnection::settle(std::string_view what, const error_code& ec) {
  deadline_->active = false;
  if (deadline_->timed_out) {
    close();
    throw MailConnectionError("timed out " + std::string(what) + " " + endpoint_.host + " after " +
                              std::to_string(endpoint_.timeout.count()) + " ms");
  }
  if (!ec) return;
  if (ec == asio::error::operation_aborted) {
    close();
    throw boost::system::system_error(ec);
  }
  std::string detail;
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    detail = "the server closed the connection";
  } else if (ec.category() == asio::error::get_ssl_category()) {
    detail = ec.message();
    if (SSL* ssl = ssl_session()) {
      // The verify result must be read before close() below, which frees the session held in
      // own_tls_.
      const long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) detail += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    }
    ERR_clear_error();
  } else {
    detail = ec.message();
  }
  close();
  std::string text = std::string(what) + " " + endpoint_.host + ":" + std::to_string(endpoint_.port) + " failed: " + detail;
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) throw MailClosedError(std::move(text));
  throw MailConnectionError(std::move(text));
}

asio::awaitable<std::unique_ptr<MailConnection>> MailConnection::open(MailEndpoint endpoint) {
  auto executor = co_await asio::this_coro::executor;
  // From here the connection has an owner, so a throw from connect() or handshake() destroys it
  // and closes its socket.
  std::unique_ptr<MailConnection> connection(new MailConnection(std::move(endpoint), executor));
  co_await connection->connect();
  if (connection->endpoint_.implicit_tls) co_await connection->handshake();
  co_return connection;
}

asio::awaitable<void> MailConnection::connect() {
  // One deadline for the name lookup and every address tried.
  arm();
  auto lookup = resolver_.async_resolve(endpoint_.host, std::to_string(endpoint_.port), kTuple);
  auto [resolve_ec, results] = co_await std::move(lookup);
  // settle() is called only on failure here. On success it would end the deadline, which has to
  // keep running over the connection attempts below.
  if (resolve_ec || deadline_->timed_out) settle("resolving", resolve_ec);
  // This is the error reported when the lookup succeeds but yields no address.
  error_code last = asio::error::host_not_found;
  bool connected = false;
  for (const auto& entry : results) {
    error_code ignored;
    // Closing the socket lets async_connect() open it anew for the next address, which may be IPv6
    // after IPv4 or the reverse.
    socket_.close(ignored);
    auto attempt = socket_.async_connect(entry.endpoint(), kTuple);
    auto [ec] = co_await std::move(attempt);
    // A timeout or a cancellation ends the whole step. Other errors, such as a refused connection,
    // only move on to the next address, and the last of them is reported if none works.
    if (deadline_->timed_out || ec == asio::error::operation_aborted) settle("connecting to", ec);
    if (!ec) {
      connected = true;
      break;
    }
    last = ec;
  }
  settle("connecting to", connected ? error_code{} : last);
  error_code ec;
  auto remote = socket_.remote_endpoint(ec).address();
  if (remote.is_v6() && remote.to_v6().is_v4_mapped())
    remote = asio::ip::make_address_v4(asio::ip::v4_mapped, remote.to_v6());
  peer_loopback_ = !ec && remote.is_loopback();
}

void MailConnection::check_peer_on(SSL* ssl) {
  error_code literal_ec;
  asio::ip::make_address(endpoint_.host, literal_ec);
  if (!literal_ec) {
    // An address literal: checked against the certificate's IP entries, never sent as SNI.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), endpoint_.host.c_str()) != 1)
      throw MailTrustError("cannot check the address " + endpoint_.host + ": " + openssl_error_text());
  } else {
    if (SSL_set_tlsext_host_name(ssl, endpoint_.host.c_str()) != 1 || SSL_set1_host(ssl, endpoint_.host.c_str()) != 1)
      throw MailTrustError("cannot check the host name " + endpoint_.host + ": " + openssl_error_text());
  }
}

SSL* MailConnection::ssl_session() const noexcept {
  if (own_tls_) return own_tls_;
  return tls_ ? tls_->native_handle() : nullptr;
}

// Under own_tls_ the descriptor still belongs to socket_, so an asio read there would return
// encrypted records as if they were data, and an asio write would put plain bytes into the
// encrypted stream.
void MailConnection::refuse_if_own_tls() const {
  if (own_tls_) throw MailProtocolError("the connection runs TLS in its caller's thread: only its blocking calls read and write it");
}

bool MailConnection::wait_socket(short events, std::chrono::steady_clock::time_point due, error_code& ec) {
  tcp::socket& socket = tls_ ? tls_->next_layer() : socket_;
  for (;;) {
    // Rounding up matters in the last millisecond: 0.4 ms left gives a 1 ms wait, where rounding
    // down would give 0 and end the step early. The time left is worked out anew on each round, so
    // a signal does not extend it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      deadline_->timed_out = true;
      return false;
    }
    pollfd ready{socket.native_handle(), events, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    // A hang-up or socket error also counts as ready; the read or write that follows reports it.
    if (polled > 0) return true;
    if (polled < 0 && errno != EINTR) {
      ec = error_code(errno, asio::error::get_system_category());
      return false;
    }
  }
}

// SSL_get_error() looks at the thread's error queue as well as at the result, so the queue is
// emptied before the call. errno is cleared before it and saved right after, before another call
// can change it.
template <class Call>
bool MailConnection::own_tls_step(Call&& call, short& events, error_code& ec) {
  ERR_clear_error();
  errno = 0;
  const int result = call(own_tls_);
  if (result == 1) return true;
  const int failure = errno;
  const int kind = SSL_get_error(own_tls_, result);
  events = 0;
  ec.clear();
  // The direction comes from OpenSSL and not from the caller's intent: a handshake waits both
  // ways, and a read may need to write first.
  if (kind == SSL_ERROR_WANT_READ) {
    events = POLLIN;
  } else if (kind == SSL_ERROR_WANT_WRITE) {
    events = POLLOUT;
  } else if (kind == SSL_ERROR_ZERO_RETURN) {
    ec = asio::error::eof;
  } else if (kind == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    // The system's own failure, or an end of the stream without the peer's close_notify.
    ec = failure != 0 ? error_code(failure, asio::error::get_system_category())
                      : error_code(asio::ssl::error::stream_truncated);
  } else {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // An end of stream without close_notify can arrive here as an SSL error. Mapping it to
    // stream_truncated makes settle() throw MailClosedError, as for a plain end of stream.
    ec = code == 0 || ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING
             ? error_code(asio::ssl::error::stream_truncated)
             : error_code(static_cast<int>(code), asio::error::get_ssl_category());
  }
  return false;
}

void MailConnection::check_upgrade() {
  if (tls_ || own_tls_) throw MailProtocolError("the connection already runs TLS");
  // Bytes from start_ on are unread. If "220 ok\r\nX" arrived and the line was taken, start_ is 8
  // and the size 9, so the one byte left refuses the upgrade.
  if (buffer_.size() > start_) {
    close();
    throw MailProtocolError("the server sent data ahead of the TLS handshake");
  }
}

void MailConnection::start_tls_blocking() {
  check_upgrade();
  if (!endpoint_.trust) throw MailTrustError("no trust store for a TLS connection");
  SSL* ssl = SSL_new(endpoint_.trust->client_context().native_handle());
  if (!ssl) throw MailTrustError("cannot start a TLS session: " + openssl_error_text());
  // Stored before the peer checks, so that close() frees the session if they throw.
  own_tls_ = ssl;
  check_peer_on(ssl);
  error_code ec;
  // On a blocking socket SSL_connect() would wait inside the call, where the deadline cannot reach
  // it.
  if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
  // SSL_set_fd() only borrows the descriptor: freeing the session does not close it, and socket_
  // stays its owner.
  if (!ec && SSL_set_fd(ssl, socket_.native_handle()) != 1) ec = asio::error::bad_descriptor;
  SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  deadline_->timed_out = false;
  // One due time covers the whole handshake, however many round trips it takes.
  const auto due = step_due();
  while (!ec) {
    short events = 0;
    if (own_tls_step([](SSL* s) { return SSL_connect(s); }, events, ec)) break;
    if (!ec && !wait_socket(events, due, ec)) break;
  }
  settle("TLS handshake with", ec);
}

void MailConnection::write_blocking(std::string_view data) {
  if (tls_) throw MailProtocolError("a connection whose TLS runs on the io_context is written through it");
  if (!socket_.is_open()) {
    settle("writing to", asio::error::bad_descriptor);
    return;
  }
  error_code ec;
  if (!socket_.non_blocking()) {
    socket_.non_blocking(true, ec);
    settle("writing to", ec);
  }
  while (!data.empty()) {
    // 150000 bytes go out as chunks of 65536, 65536 and 18928, each with a new due time, so a long
    // message on a slow link fails only if a single chunk overruns.
    const std::string_view chunk = data.substr(0, kWriteChunk);
    deadline_->timed_out = false;
    const auto due = step_due();
    std::size_t done = 0;
    while (done < chunk.size() && !ec) {
      short events = POLLOUT;
      if (own_tls_) {
        // A write that has to wait is retried with the same bytes, as OpenSSL asks.
        std::size_t n = 0;
        const auto write = [&](SSL* s) { return SSL_write_ex(s, chunk.data() + done, chunk.size() - done, &n); };
        if (own_tls_step(write, events, ec)) {
          done += n;
          continue;
        }
      } else {
        done += socket_.write_some(asio::buffer(chunk.data() + done, chunk.size() - done), ec);
        // A full send buffer is no failure: the error is cleared and the code below waits for
        // room. A real error or a finished chunk goes back to the loop condition, which ends the
        // loop without a wait.
        if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
        if (ec || done == chunk.size()) continue;
      }
      if (!ec && !wait_socket(events, due, ec)) break;
    }
    settle("writing to", ec);
    data.remove_prefix(chunk.size());
  }
}

asio::awaitable<void> MailConnection::handshake() {
  if (!endpoint_.trust) throw MailTrustError("no trust store for a TLS connection");
  // The move leaves socket_ unopened, which is why the other methods pick tls_->next_layer()
  // whenever tls_ is set.
  tls_ = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket_), endpoint_.trust->client_context());
  check_peer_on(tls_->native_handle());
  arm();
  auto op = tls_->async_handshake(asio::ssl::stream_base::client, kTuple);
  auto [ec] = co_await std::move(op);
  settle("TLS handshake with", ec);
}

asio::awaitable<void> MailConnection::start_tls() {
  check_upgrade();
  co_await handshake();
}

// With "a\r\nb" buffered, this returns "a" and moves start_ to 3; the next call finds no line
// break and leaves "b" in place. At most one CR is dropped, and an empty line gives an empty
// string, not nullopt.
std::optional<std::string> MailConnection::buffered_line() {
  const auto newline = buffer_.find('\n', start_);
  if (newline == std::string::npos) return std::nullopt;
  std::size_t end = newline;
  if (end > start_ && buffer_[end - 1] == '\r') --end;
  std::string line = buffer_.substr(start_, end - start_);
  consume(newline + 1 - start_);
  return line;
}

bool MailConnection::take_buffered(std::size_t count, std::string& out) {
  if (buffer_.size() - start_ < count) return false;
  out.append(buffer_, start_, count);
  consume(count);
  return true;
}

// The count must not exceed what is buffered, as start_ may never pass the buffer's size. When
// both meet, the buffer is emptied and indexes begin at 0 again.
void MailConnection::consume(std::size_t count) noexcept {
  start_ += count;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

// Works from index 0, so start_line_read() must have run first. When it returns nullopt the buffer
// has already grown by the room, and the caller must cut it to searched plus the bytes read before
// calling again, or the zero filler would be taken for data.
std::optional<std::string> MailConnection::line_or_room(std::size_t& searched, std::size_t max_bytes,
                                                         asio::mutable_buffer& room) {
  const auto newline = buffer_.find('\n', searched);
  if (newline != std::string::npos) {
    std::string line = buffer_.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    consume(newline + 1);
    return line;
  }
  searched = buffer_.size();
  if (buffer_.size() >= max_bytes) {
    close();
    throw MailProtocolError("the server sent a line longer than " + std::to_string(max_bytes) + " bytes");
  }
  const std::size_t old = buffer_.size();
  // With max_bytes at 20000 and an empty buffer, the room is 16384 bytes, then, if those all
  // arrive without a line break, 3616; a buffer of 20000 bytes still without one is refused above.
  const std::size_t size = std::min<std::size_t>(kLineReadChunk, max_bytes - old);
  buffer_.resize(old + size);
  room = asio::buffer(buffer_.data() + old, size);
  return std::nullopt;
}

void MailConnection::start_line_read() {
  // What is left of earlier reads moves to the front once, before this line's reads.
  buffer_.erase(0, start_);
  start_ = 0;
}

asio::awaitable<std::string> MailConnection::read_line(std::size_t max_bytes) {
  if (auto line = buffered_line()) co_return std::move(*line);
  start_line_read();
  // buffered_line() has just found no line break in these bytes, so the search starts behind them.
  std::size_t searched = buffer_.size();
  for (;;) {
    asio::mutable_buffer room;
    if (auto line = line_or_room(searched, max_bytes, room)) co_return std::move(*line);
    auto read = read_some(room);
    const auto [ec, n] = co_await std::move(read);
    // Cuts the unused room before settle() can throw.
    buffer_.resize(searched + n);
    settle("reading from", ec);
  }
}

std::string MailConnection::read_line_blocking(std::size_t max_bytes) {
  if (auto line = buffered_line()) return std::move(*line);
  start_line_read();
  std::size_t searched = buffer_.size();
  for (;;) {
    asio::mutable_buffer room;
    if (auto line = line_or_room(searched, max_bytes, room)) return std::move(*line);
    error_code ec;
    const std::size_t n = read_some_blocking(room, ec);
    buffer_.resize(searched + n);
    settle("reading from", ec);
  }
}

// With 10 bytes wanted and 4 buffered, it appends the 4 and returns 6. A result above 0 means the
// buffer is now empty.
std::size_t MailConnection::take_front(std::size_t count, std::string& out) {
  const std::size_t buffered = std::min(count, buffer_.size() - start_);
  out.append(buffer_, start_, buffered);
  consume(buffered);
  return count - buffered;
}

// Leaves the step's deadline running, so the caller must pass the error to settle() before it
// starts another step.
asio::awaitable<std::pair<error_code, std::size_t>> MailConnection::read_some(asio::mutable_buffer target) {
  refuse_if_own_tls();
  arm();
  std::size_t n = 0;
  error_code ec;
  if (tls_) {
    auto op = tls_->async_read_some(target, kTuple);
    std::tie(ec, n) = co_await std::move(op);
  } else {
    auto op = socket_.async_read_some(target, kTuple);
    std::tie(ec, n) = co_await std::move(op);
  }
  co_return std::pair{ec, n};
}

std::size_t MailConnection::read_some_blocking(asio::mutable_buffer target, error_code& ec) {
  tcp::socket& socket = tls_ ? tls_->next_layer() : socket_;
  // Reads that would wait return at once; the wait is poll()'s, under the step's deadline.
  if (!socket.non_blocking()) {
    socket.non_blocking(true, ec);
    if (ec) return 0;
  }
  // Blocking reads use no timer: the flag is reset here and set by wait_socket(), which then
  // returns false with ec clear. The caller's settle() turns that into the timeout error.
  deadline_->timed_out = false;
  const auto due = step_due();
  for (;;) {
    ec.clear();
    short events = POLLIN;
    if (own_tls_) {
      std::size_t n = 0;
      if (own_tls_step([&](SSL* s) { return SSL_read_ex(s, target.data(), target.size(), &n); }, events, ec)) return n;
      if (ec) return 0;
    } else {
      const std::size_t n = tls_ ? tls_->read_some(target, ec) : socket.read_some(target, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      ec.clear();
    }
    if (!wait_socket(events, due, ec)) return 0;
  }
}

// `out` holds `filled` bytes that arrived and at most one read's room beyond them; the room is
// kept between reads, so each byte is zeroed once however short the reads come back.
asio::mutable_buffer MailConnection::exact_room(std::string& out, std::size_t filled, std::size_t count) {
  // With 100000 bytes wanted, out first grows to 65536. If only 1000 arrive, the next room ends at
  // 66536, so just 1000 more bytes are added.
  const std::size_t room = std::min(count, kReadChunk);
  if (out.size() < filled + room) out.resize(filled + room);
  return asio::buffer(out.data() + filled, room);
}

// The caller must have added the bytes just read to filled, since on failure out is cut to that
// length before the error goes on.
void MailConnection::settle_exact(const error_code& ec, std::string& out, std::size_t filled) {
  try {
    settle("reading from", ec);
  } catch (...) {
    out.resize(filled);
    throw;
  }
}

asio::awaitable<void> MailConnection::read_exact(std::size_t count, std::string& out) {
  count = take_front(count, out);
  // Counting starts at the present size of out, so what the caller had in it is kept. Reads go
  // straight into out and never ask for more than is owed, so bytes beyond the count stay in the
  // stream.
  std::size_t filled = out.size();
  while (count > 0) {
    auto read = read_some(exact_room(out, filled, count));
    const auto [ec, n] = co_await std::move(read);
    filled += n;
    count -= n;
    settle_exact(ec, out, filled);
  }
  out.resize(filled);
}

void MailConnection::read_exact_blocking(std::size_t count, std::string& out) {
  count = take_front(count, out);
  std::size_t filled = out.size();
  while (count > 0) {
    error_code ec;
    const std::size_t n = read_some_blocking(exact_room(out, filled, count), ec);
    filled += n;
    count -= n;
    settle_exact(ec, out, filled);
  }
  out.resize(filled);
}

// The view is not copied, so the caller must keep its bytes alive until the coroutine ends.
// async_write() finishes a whole chunk or fails, so no inner loop is needed as in
// write_blocking().
asio::awaitable<void> MailConnection::write(std::string_view data) {
  refuse_if_own_tls();
  while (!data.empty()) {
    const std::string_view chunk = data.substr(0, kWriteChunk);
    arm();
    error_code ec;
    if (tls_) {
      auto op = asio::async_write(*tls_, asio::buffer(chunk.data(), chunk.size()), kTuple);
      std::tie(ec, std::ignore) = co_await std::move(op);
    } else {
      auto op = asio::async_write(socket_, asio::buffer(chunk.data(), chunk.size()), kTuple);
      std::tie(ec, std::ignore) = co_await std::move(op);
    }
    settle("writing to", ec);
    data.remove_prefix(chunk.size());
  }
}

std::string MailConnection::local_address_literal() const {
  error_code ec;
  const auto local = tls_ ? tls_->next_layer().local_endpoint(ec) : socket_.local_endpoint(ec);
  // With no local address to ask for, as after close(), a fixed literal is returned instead of an
  // error.
  if (ec) return "[127.0.0.1]";
  const auto address = local.address();
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return "[" + asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string() + "]";
    return "[IPv6:" + v6.to_string() + "]";
  }
  return "[" + address.to_string() + "]";
}

}  // namespace vokmar::net
