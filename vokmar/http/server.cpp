#include "vokmar/http/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vokmar/http/canonical_path.h"
#include "vokmar/http/server_log.h"
#include "vokmar/http/upload.h"
#include "vokmar/http/worker_pool.h"

namespace vokmar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using log_level = core::log::Level;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The most connections taken from the backlog in one turn of the loop.
constexpr int ACCEPT_BATCH = 256;

const char* BAD_REQUEST_DETAIL = "Richiesta HTTP non valida.";
const char* TOO_LARGE_DETAIL = "Richiesta troppo grande.";
const char* HEADERS_TOO_LARGE_DETAIL = "Intestazioni della richiesta troppo grandi.";
const char* CODING_NOT_SUPPORTED_DETAIL = "Codifica di trasferimento non supportata.";
const char* BUSY_DETAIL = "Server occupato: troppi dati in arrivo. Riprova tra poco.";

struct Refusal {
  unsigned status;
  const char* detail;
};

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The transfer codings of every Transfer-Encoding field, in order, lower case, parameters dropped.
std::vector<std::string> transfer_codings(const beast::http::fields& headers) {
  std::vector<std::string> codings;
  auto [first, last] = headers.equal_range(beast::http::field::transfer_encoding);
  for (auto f = first; f != last; ++f) {
    std::string_view list = f->value();
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t comma = list.find(',', start);
      if (comma == std::string_view::npos) comma = list.size();
      std::string_view item = list.substr(start, comma - start);
      item = item.substr(0, item.find(';'));
      if (std::string coding = lower_trimmed(item); !coding.empty()) codings.push_back(std::move(coding));
      start = comma + 1;
    }
  }
  return codings;
}

// A request whose length or target host is ambiguous is refused, and the connection closed, before
// its body is read: Transfer-Encoding other than one final "chunked" (a body the server would
// otherwise read as the next request), Transfer-Encoding beside Content-Length or in HTTP/1.0, and
// an HTTP/1.1 request without exactly one Host.
std::optional<Refusal> framing_refusal(const beast::http::request_header<>& h) {
  const auto host_count = h.count(beast::http::field::host);
  if (host_count > 1 || (host_count == 0 && h.version() >= 11)) return Refusal{400, BAD_REQUEST_DETAIL};
  if (h.find(beast::http::field::transfer_encoding) == h.end()) return std::nullopt;
  const std::vector<std::string> codings = transfer_codings(h);
  static const std::set<std::string, std::less<>> registered = {"chunked", "gzip",     "x-gzip",
                                                                "deflate", "compress", "x-compress"};
  for (const auto& c : codings)
    if (!registered.contains(c)) return Refusal{501, CODING_NOT_SUPPORTED_DETAIL};
  if (codings.empty() || codings.back() != "chunked" || std::count(codings.begin(), codings.end(), "chunked") > 1)
    return Refusal{400, BAD_REQUEST_DETAIL};
  if (h.find(beast::http::field::content_length) != h.end() || h.version() < 11)
    return Refusal{400, BAD_REQUEST_DETAIL};
  if (codings.size() > 1) return Refusal{501, CODING_NOT_SUPPORTED_DETAIL};  // no decoder for the others
  return std::nullopt;
}

// Failures of accept that come from a lack of descriptors or memory: retrying at once only spins.
bool out_of_resources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory ||
         (ec.category() == boost::system::system_category() && ec.value() == ENFILE);
}

bool is_parse_error(const boost::system::error_code& ec) {
  return ec.category() == beast::http::make_error_code(beast::http::error::bad_target).category() &&
         ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message;
}

template <class Message>
void copy_headers(Message& m, const beast::http::fields& headers) {
  for (const auto& f : headers) m.insert(f.name_string(), f.value());
}

// The answer to a request that could not be read, or null when the connection just ends.
const char* refusal_detail(const boost::system::error_code& ec) {
  if (ec == beast::http::error::body_limit) return TOO_LARGE_DETAIL;
  if (ec == beast::http::error::header_limit) return HEADERS_TOO_LARGE_DETAIL;
  if (is_parse_error(ec)) return BAD_REQUEST_DETAIL;
  return nullptr;
}
unsigned refusal_status(const boost::system::error_code& ec) {
  if (ec == beast::http::error::body_limit) return 413;
  if (ec == beast::http::error::header_limit) return 431;
  return 400;
}

bool body_allowed(unsigned status) {
  return !(status == 204 || status == 304 || (status >= 100 && status < 200));
}

// The status line and fields of an answer as they go on the wire, ending with the empty line.
std::string serialize_head(const beast::http::response_header<>& h) {
  std::size_t size = 32 + h.reason().size();
  for (const auto& f : h) size += f.name_string().size() + f.value().size() + 4;
  std::string out;
  out.reserve(size);
  out += "HTTP/";
  out += static_cast<char>('0' + h.version() / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + h.version() % 10);
  out += ' ';
  out += std::to_string(h.result_int());
  out += ' ';
  out += h.reason();
  out += "\r\n";
  for (const auto& f : h) {
    out += f.name_string();
    out += ": ";
    out += f.value();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

// A few I/O threads carry the socket work of many connections; beyond four the one event loop
// answering every request is the limit, and each thread more only takes a processor from the
// worker pool and from other programs.
unsigned io_thread_count(unsigned asked) {
  if (asked > 0) return asked;
  return std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u);
}

// A stream's producer was made on the event loop and may hold the loop's state (a subscription
// to events, say): whatever happens to the answer on the connection's thread, the producer is
// destroyed on the loop.
struct ProducerOnLoop {
  asio::io_context& loop;
  Response& response;
  ~ProducerOnLoop() {
    if (response.stream) asio::post(loop, [producer = std::move(response.stream)] {});
  }
};

// Awaits an operation on another thread with no cancellation slot: see run_stream.
auto uncancellable() { return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable); }

}  // namespace

Server::Lane::Lane()
    : context(1), work(boost::asio::make_work_guard(context)), sweep_timer(context) {}

Server::Server(asio::io_context& loop, Application& app, ServerOptions options)
    : loop_(loop),
      app_(app),
      options_(std::move(options)),
      acceptor_(loop),
      stop_signal_(loop, asio::steady_timer::time_point::max()),
      drained_signal_(loop, asio::steady_timer::time_point::max()),
      accept_pause_timer_(loop) {}

Server::~Server() {
  // Normally stop_lanes has ended them; this covers a server destroyed without running to its end.
  for (auto& lane : lanes_) {
    lane->work.reset();
    lane->context.stop();
  }
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
}

template <class F>
void Server::for_each_lane(F f) {
  for (auto& lane : lanes_) asio::post(lane->context, [f, l = lane.get()] { f(*l); });
}

void Server::start_lanes() {
  const unsigned n = io_thread_count(options_.io_threads);
  for (unsigned i = 0; i < n; ++i) {
    auto lane = std::make_unique<Lane>();
    Lane* l = lane.get();
    asio::co_spawn(l->context, sweep_loop(*l), asio::detached);
    l->thread = std::thread([this, l] {
      for (;;) {
        try {
          l->context.run();
          return;
        } catch (...) {
          server_log_exception("I/O thread failed");
        }
      }
    });
    lanes_.push_back(std::move(lane));
  }
}

asio::awaitable<void> Server::stop_lanes() {
  for_each_lane([](Lane& lane) {
    lane.sweeping = false;
    lane.sweep_timer.cancel();
    lane.work.reset();
  });
  // Joined on the worker pool: the last sessions may still be unwinding on their threads.
  auto join = [this] {
    for (auto& lane : lanes_)
      if (lane->thread.joinable()) lane->thread.join();
  };
  co_await run_blocking(join);
}

Server::Lane& Server::next_lane() {
  Lane& lane = *lanes_[next_lane_];
  next_lane_ = (next_lane_ + 1) % lanes_.size();
  return lane;
}

void Server::start_session(Lane& lane, tcp::socket socket) {
  open_connections_.fetch_add(1);
  asio::co_spawn(lane.context, session(lane, std::move(socket)), asio::detached);
}

void Server::cancel_stream(const std::shared_ptr<asio::cancellation_signal>& signal) {
  asio::post(loop_, [signal] { signal->emit(asio::cancellation_type::terminal); });
}

void Server::stop() {
  asio::post(loop_, [this] { begin_stop(); });
}

void Server::begin_stop() {
  if (stopping_.exchange(true)) return;
  boost::system::error_code ec;
  acceptor_.close(ec);
  accept_pause_timer_.cancel();
  // A request whose body has not all arrived is not in flight yet: it closes like an idle one.
  // A connection that becomes idle or starts a body later sees the flag itself.
  for_each_lane([this](Lane& lane) {
    boost::system::error_code ignored;
    for (Connection& c : lane.connections) {
      if (c.idle || c.reading_body) c.socket->cancel(ignored);
      if (c.stream_cancel) cancel_stream(c.stream_cancel);
    }
  });
  stop_signal_.cancel();
  if (open_connections_.load() == 0) drained_signal_.cancel();
}

void Server::set_idle(Connection& conn, bool idle) {
  conn.idle = idle;
  if (idle && stopping_) {
    boost::system::error_code ignored;
    conn.socket->cancel(ignored);
  }
}

void Server::set_reading_body(Connection& conn, bool reading) {
  conn.reading_body = reading;
  if (reading && stopping_) {
    boost::system::error_code ignored;
    conn.socket->cancel(ignored);
  }
}

bool Server::hold_body_bytes(Connection& conn, std::uint64_t bytes) {
  if (bytes <= conn.buffered) return true;
  const std::uint64_t extra = bytes - conn.buffered;
  std::uint64_t total = buffered_total_.load();
  do {
    if (total + extra > options_.buffered_limit) return false;
  } while (!buffered_total_.compare_exchange_weak(total, total + extra));
  conn.buffered = bytes;
  return true;
}

void Server::release_body_bytes(Connection& conn) {
  buffered_total_.fetch_sub(conn.buffered);
  conn.buffered = 0;
}

void Server::set_deadline(Connection& conn, std::chrono::steady_clock::duration d) {
  conn.deadline = std::chrono::steady_clock::now() + d;
}

asio::awaitable<void> Server::sweep_loop(Lane& lane) {
  for (;;) {
    lane.sweep_timer.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await lane.sweep_timer.async_wait(use_tuple);
    if (ec || !lane.sweeping) co_return;  // the server has stopped
    const auto now = std::chrono::steady_clock::now();
    for (Connection& c : lane.connections) {
      if (c.deadline < now) {
        boost::system::error_code ignored;
        c.socket->cancel(ignored);
      }
    }
  }
}

asio::awaitable<ServeOutcome> Server::run() {
  app_.freeze();
  try {
    if (app_.lifespan().startup) co_await app_.lifespan().startup();
  } catch (...) {
    server_log_exception("Application start-up failed: not serving.");
    co_return ServeOutcome::startup_failed;
  }

  auto run_shutdown = [this]() -> asio::awaitable<void> {
    try {
      if (app_.lifespan().shutdown) co_await app_.lifespan().shutdown();
    } catch (...) {
      server_log_exception("Application shutdown failed.");
    }
  };

  bool listening = false;
  try {
    tcp::endpoint endpoint(asio::ip::make_address(options_.host), options_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    acceptor_.non_blocking(true);
    bound_port_ = acceptor_.local_endpoint().port();
    listening = true;
  } catch (const boost::system::system_error& e) {
    server_log(log_level::error,
               fmt::format("Cannot listen on {}:{}: {}", options_.host, options_.port, e.code().message()));
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  if (!listening) {
    co_await run_shutdown();
    co_return ServeOutcome::listen_failed;
  }
  app_.set_port(bound_port_);
  server_log(log_level::info, fmt::format("Listening on http://{}:{}", options_.host, bound_port_));
  if (on_listening) on_listening(bound_port_);

  start_lanes();
  if (!stopping_) {
    asio::co_spawn(loop_, accept_loop(), asio::detached);
    co_await stop_signal_.async_wait(use_tuple);
  }
  begin_stop();
  server_log(log_level::info, fmt::format("Shutting down ({} open connections)", open_connections_.load()));

  if (open_connections_.load() > 0) {
    drained_signal_.expires_after(options_.graceful_timeout);
    co_await drained_signal_.async_wait(use_tuple);
    if (const std::size_t open = open_connections_.load(); open > 0) {
      server_log(log_level::warning,
                 fmt::format("{} connections still open after the graceful time-out: closing them", open));
      for_each_lane([](Lane& lane) {
        boost::system::error_code ignored;
        for (Connection& c : lane.connections) c.socket->close(ignored);
      });
      // Let the closed sessions unwind before the hook runs.
      while (open_connections_.load() > 0) {
        asio::steady_timer t(loop_, std::chrono::milliseconds(10));
        co_await t.async_wait(use_tuple);
      }
    }
  }
  co_await stop_lanes();
  flush_access_log();
  co_await run_shutdown();
  server_log(log_level::info, "Stopped");
  co_return ServeOutcome::stopped;
}

asio::awaitable<void> Server::run_stream(Connection& conn, tcp::socket& stream,
                                         const StreamProducer& producer) {
  // This runs on the connection's I/O thread; the producer runs on the event loop, and each piece
  // it writes is written back here.
  //
  // Asio forwards a cancellation from one thread to another by a pointer into the slot of the
  // operation it cancels, which may be gone when the forwarded call runs; so no cancellation
  // crosses threads here. The producer is bound to `cancel` on the loop and `cancel` is only
  // emitted there (cancel_stream), and the hops between the two threads carry no cancellation.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto open = std::make_shared<std::atomic<bool>>(true);
  conn.stream_cancel = cancel;

  // The client sends nothing more on a stream: a read that completes means it has gone.
  auto probe = std::make_shared<char>();
  stream.async_read_some(asio::buffer(probe.get(), 1),
                         [this, cancel, open, probe](const boost::system::error_code&, std::size_t) {
                           if (open->exchange(false)) cancel_stream(cancel);
                         });

  const asio::any_io_executor lane = conn.lane->context.get_executor();
  StreamWriter writer = [this, &conn, &stream, open, lane](std::string_view piece) -> asio::awaitable<bool> {
    if (!*open || stopping_) co_return false;
    if (piece.empty()) co_return true;
    auto write = [this, &conn, &stream, piece]() -> asio::awaitable<boost::system::error_code> {
      set_deadline(conn, options_.write_timeout);
      auto [ec, n] = co_await asio::async_write(
          stream, beast::http::make_chunk(asio::buffer(piece.data(), piece.size())), use_tuple);
      (void)n;
      co_return ec;
    };
    asio::awaitable<boost::system::error_code> written = write();
    const boost::system::error_code ec = co_await asio::co_spawn(lane, std::move(written), uncancellable());
    if (ec) *open = false;
    co_return *open && !stopping_;
  };

  // A stream whose producer failed ends without its last chunk, so that the client sees the body
  // cut short instead of a complete answer.
  bool failed = false;
  try {
    // The producer is called on the loop too: it may subscribe to the loop's own state first.
    auto produce = [&producer, &writer, cancel]() -> asio::awaitable<void> {
      auto make = [&producer, &writer] { return producer(writer); };
      co_await asio::co_spawn(co_await asio::this_coro::executor, make,
                              asio::bind_cancellation_slot(cancel->slot(), asio::use_awaitable));
    };
    co_await asio::co_spawn(loop_, produce, uncancellable());
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) {
      server_log_exception("Stream failed");
      failed = true;
    }
  } catch (...) {
    server_log_exception("Stream failed");
    failed = true;
  }
  conn.stream_cancel.reset();
  if (*open && !stopping_ && !failed) {
    set_deadline(conn, options_.write_timeout);
    co_await asio::async_write(stream, beast::http::make_chunk_last(), use_tuple);
  }
  *open = false;
}

boost::system::error_code Server::accept_waiting() {
  for (int i = 0; i < ACCEPT_BATCH && !stopping_; ++i) {
    boost::system::error_code ec;
    Lane& lane = next_lane();
    tcp::socket socket(lane.context);
    acceptor_.accept(socket, ec);  // the acceptor does not block
    if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
    if (ec) return ec;
    start_session(lane, std::move(socket));
  }
  return {};
}

asio::awaitable<void> Server::accept_loop() {
  bool paused = false;
  while (!stopping_) {
    Lane& lane = next_lane();
    tcp::socket socket(lane.context);
    auto [ec] = co_await acceptor_.async_accept(socket, use_tuple);
    if (!ec && !stopping_) {
      start_session(lane, std::move(socket));
      // Every connection already waiting is taken now: one accept per turn of a busy loop would
      // leave clients of a burst waiting for seconds behind the requests of the others.
      ec = accept_waiting();
      // A pause ends once the backlog has been taken: a descriptor freed by a closing connection
      // lets one more in, and running out again at once is still the same pause.
      if (paused && !ec) {
        paused = false;
        server_log(log_level::info, "Accepting again");
      }
    }
    if (ec) {
      if (stopping_ || ec == asio::error::operation_aborted) break;
      if (out_of_resources(ec)) {
        // The connection waits in the backlog; retrying at once would only spin. One line per pause.
        if (!paused)
          server_log(log_level::warning, fmt::format("Accept paused: {} (retrying every {} ms)", ec.message(),
                                                     options_.accept_pause.count()));
        paused = true;
        accept_pause_timer_.expires_after(options_.accept_pause);
        co_await accept_pause_timer_.async_wait(use_tuple);
        continue;
      }
      server_log(log_level::warning, "Accept failed: " + ec.message());
    }
  }
}

asio::awaitable<void> Server::send_error(tcp::socket& stream, Connection& conn, unsigned status,
                                         const char* detail) {
  Response r = Response::error(status, detail);
  beast::http::response<beast::http::string_body> m{static_cast<beast::http::status>(status), 11};
  copy_headers(m, r.headers);
  m.body() = std::move(r.body);
  m.keep_alive(false);
  m.prepare_payload();
  set_deadline(conn, options_.write_timeout);
  co_await beast::http::async_write(stream, m, use_tuple);
}

asio::awaitable<Server::ReadOutcome> Server::read_request(tcp::socket& stream, beast::flat_buffer& buffer,
                                                          ReadRequest& out, Connection& conn) {
  // The header comes first, alone: the route it reaches decides how its body is read.
  HeadParser head;
  head.header_limit(options_.header_limit);
  head.body_limit(boost::none);  // checked below, by the kind of route
  set_deadline(conn, options_.idle_timeout);
  auto [ec, n] = co_await beast::http::async_read_header(stream, buffer, head, use_tuple);
  (void)n;
  if (ec) co_return ReadOutcome{.ec = ec};
  set_idle(conn, false);
  if (auto refusal = framing_refusal(head.get()))
    co_return ReadOutcome{.ec = {}, .refuse_status = refusal->status, .refuse_detail = refusal->detail};
  if (head.is_done()) {
    out.request = HttpRequest(std::move(head.get().base()));
    co_return ReadOutcome{};
  }

  const UploadRules* upload = nullptr;
  {
    std::string path;
    QueryParams query;
    if (parse_request_target(head.get().target(), path, query) == TargetParse::ok)
      upload = app_.upload_rules(head.get().method_string(), path);
  }
  const auto length = head.content_length();
  if (!upload && length && *length > options_.body_limit)
    co_return ReadOutcome{.ec = {}, .refuse_status = 413, .refuse_detail = TOO_LARGE_DETAIL};
  // An upload keeps at most its caps in memory, whatever its length.
  const std::uint64_t held = upload ? std::min(length.value_or(upload->max_total_size), upload->max_total_size)
                                    : length.value_or(0);
  if (held && !hold_body_bytes(conn, held))
    co_return ReadOutcome{.ec = {}, .refuse_status = 503, .refuse_detail = BUSY_DETAIL};
  if (beast::iequals(head.get()[beast::http::field::expect], "100-continue")) {
    beast::http::response<beast::http::empty_body> cont{beast::http::status::continue_, head.get().version()};
    auto [wec, wn] = co_await beast::http::async_write(stream, cont, use_tuple);
    (void)wn;
    if (wec) co_return ReadOutcome{.ec = wec};
  }

  if (upload) {
    UploadParser parser(std::move(head));
    parser.body_limit(boost::none);  // the upload reader counts the body against the route's caps
    ReadOutcome outcome = co_await read_upload(stream, buffer, parser, conn, *upload, out);
    out.request = HttpRequest(std::move(parser.get().base()));
    co_return outcome;
  }
  RequestParser parser(std::move(head));
  parser.body_limit(options_.body_limit);
  ReadOutcome outcome = co_await read_body(stream, buffer, parser, conn);
  out.request = parser.release();
  co_return outcome;
}

asio::awaitable<Server::ReadOutcome> Server::read_upload(tcp::socket& stream, beast::flat_buffer& buffer,
                                                         UploadParser& parser, Connection& conn,
                                                         const UploadRules& rules, ReadRequest& out) {
  ReadOutcome outcome;
  const auto refuse = [&outcome](const MultipartError& e) {
    const bool too_large = dynamic_cast<const MultipartTooLarge*>(&e) != nullptr;
    outcome.refuse_status = too_large ? 413 : 400;
    outcome.refuse_detail = too_large ? UPLOAD_TOO_LARGE_DETAIL : UPLOAD_MALFORMED_DETAIL;
  };
  std::optional<UploadReader> reader;
  try {
    reader.emplace(rules, parser.get()[beast::http::field::content_type]);
  } catch (const MultipartError& e) {
    refuse(e);
    co_return outcome;
  }
  // The body passes through this buffer piece by piece into the reader, which keeps only the
  // form within the route's caps.
  constexpr std::size_t PIECE = 64 * 1024;
  std::unique_ptr<char[]> piece(new char[PIECE]);
  set_reading_body(conn, true);
  bool ended = false;
  for (;;) {
    if (parser.is_done()) {
      ended = true;
      break;
    }
    if (stopping_) {
      outcome.ec = asio::error::operation_aborted;
      break;
    }
    parser.get().body().data = piece.get();
    parser.get().body().size = PIECE;
    set_deadline(conn, options_.body_timeout);
    auto [ec, n] = co_await beast::http::async_read_some(stream, buffer, parser, use_tuple);
    (void)n;
    if (ec == beast::http::error::need_buffer) ec = {};
    if (ec) {
      outcome.ec = ec;
      break;
    }
    try {
      reader->feed(std::string_view(piece.get(), PIECE - parser.get().body().size));
    } catch (const MultipartError& e) {
      refuse(e);
      break;
    }
    if (reader->stop_reading()) break;  // the route refuses this file: the rest is not read
  }
  set_reading_body(conn, false);
  if (ended) {
    try {
      reader->finish();
    } catch (const MultipartError& e) {
      refuse(e);
    }
  }
  if (!outcome.ec && !outcome.refuse_status) out.form = reader->take();
  co_return outcome;
}

asio::awaitable<Server::ReadOutcome> Server::read_body(tcp::socket& stream, beast::flat_buffer& buffer,
                                                       RequestParser& parser, Connection& conn) {
  // Read piece by piece: a body that stops arriving gets the short body deadline at each piece,
  // and a chunked one (whose length is not known beforehand) is counted against the limit as it grows.
  ReadOutcome out;
  set_reading_body(conn, true);
  while (!parser.is_done()) {
    if (stopping_) {
      out.ec = asio::error::operation_aborted;
      break;
    }
    set_deadline(conn, options_.body_timeout);
    auto [ec, n] = co_await beast::http::async_read_some(stream, buffer, parser, use_tuple);
    (void)n;
    if (ec) {
      out.ec = ec;
      break;
    }
    if (!parser.content_length() && !hold_body_bytes(conn, parser.get().body().size())) {
      out.refuse_status = 503;
      out.refuse_detail = BUSY_DETAIL;
      break;
    }
  }
  set_reading_body(conn, false);
  co_return out;
}

asio::awaitable<std::optional<Exchange>> Server::answer(HttpRequest request, std::shared_ptr<UploadedForm> form) {
  std::string path;
  QueryParams query;
  const TargetParse parsed = parse_request_target(request.target(), path, query);
  if (parsed == TargetParse::malformed) co_return std::nullopt;
  const bool head = request.method() == beast::http::verb::head;
  const unsigned version = request.version();
  Exchange ex{.ctx = RequestContext(std::move(request), std::move(path), std::move(query)),
              .response = {},
              .head = head,
              .version = version,
              .keep_alive = false};
  if (form) ex.ctx.put(std::move(form));
  if (parsed == TargetParse::unsafe_path)
    ex.response = Response::error(400, UNSAFE_PATH_DETAIL);
  else
    ex.response = co_await app_.handle(ex.ctx);
  ex.keep_alive = ex.ctx.raw().keep_alive() && !stopping_ && !ex.response.stream &&
                  !(ex.ctx.find<std::shared_ptr<UploadedForm>>() && uploaded_form(ex.ctx).cut_short);
  co_return ex;
}

asio::awaitable<Server::Written> Server::write_response(tcp::socket& stream, Connection& conn, Exchange& ex) {
  Response& res = ex.response;
  set_deadline(conn, options_.write_timeout);
  const auto status = static_cast<beast::http::status>(res.status);
  if (res.stream && !ex.head) {
    beast::http::response<beast::http::empty_body> m{status, ex.version};
    copy_headers(m, res.headers);
    m.keep_alive(false);
    m.chunked(true);
    beast::http::response_serializer<beast::http::empty_body> sr{m};
    auto [ec, n] = co_await beast::http::async_write_header(stream, sr, use_tuple);
    (void)n;
    if (ec) co_return Written::failed;
    if (!stopping_) co_await run_stream(conn, stream, res.stream);
    co_return Written::ok;
  }
  if (res.file && !ex.head && body_allowed(res.status)) {
    beast::http::response<beast::http::file_body> m{status, ex.version};
    copy_headers(m, res.headers);
    beast::error_code fec;
    m.body().open(res.file->path.c_str(), beast::file_mode::scan, fec);
    if (fec) {
      server_log(log_level::error,
                 "Cannot open the file answering " + log_safe(ex.ctx.path()) + ": " + fec.message());
      co_await send_error(stream, conn, 500, "Internal Server Error");
      co_return Written::not_sent;
    }
    m.keep_alive(ex.keep_alive);
    m.prepare_payload();
    auto [ec, n] = co_await beast::http::async_write(stream, m, use_tuple);
    (void)n;
    co_return ec ? Written::failed : Written::ok;
  }
  // An answer held in memory goes out in one gather write of its head and body: the handler's
  // fields are moved, not copied, and the head is written into one string.
  beast::http::response<beast::http::empty_body> h{beast::http::response_header<>(std::move(res.headers))};
  h.result(status);
  h.version(ex.version);
  h.keep_alive(ex.keep_alive);
  if (!body_allowed(res.status)) {
    h.erase(beast::http::field::content_length);
    res.body.clear();
  } else if (ex.head) {
    h.content_length(res.file ? res.file->size : res.body.size());
    res.body.clear();
  } else {
    h.content_length(res.body.size());
  }
  const std::string head = serialize_head(h);
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(res.body)};
  auto [ec, n] = co_await asio::async_write(stream, pieces, use_tuple);
  (void)n;
  co_return ec ? Written::failed : Written::ok;
}

asio::awaitable<void> Server::drain_unread_body(tcp::socket& stream, Connection& conn) {
  // The client may still be sending the body the answer refused. Closing with unread bytes would
  // reset the connection and could destroy the answer before the client reads it; so stop
  // sending, then read and discard for a short while (a bounded amount) before closing.
  boost::system::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_send, ignored);
  set_deadline(conn, std::chrono::seconds(2));
  std::unique_ptr<char[]> scratch(new char[64 * 1024]);
  std::uint64_t drained = 0;
  while (drained < 16 * 1024 * 1024 && !stopping_) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch.get(), 64 * 1024), use_tuple);
    if (ec) break;
    drained += n;
  }
}

asio::awaitable<void> Server::session(Lane& lane, tcp::socket socket) {
  // Runs on the lane's I/O thread from here to its end; only answering goes to the event loop.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  tcp::socket& stream = socket;
  const auto entry = lane.connections.insert(
      lane.connections.end(), Connection{.lane = &lane,
                                         .socket = &stream,
                                         .idle = true,
                                         .reading_body = false,
                                         .buffered = 0,
                                         .stream_cancel = nullptr,
                                         .deadline = std::chrono::steady_clock::now() + options_.idle_timeout});
  Connection& conn = *entry;
  beast::flat_buffer buffer;

  try {
    for (;;) {
      release_body_bytes(conn);  // the previous request's body is gone
      set_idle(conn, true);
      if (stopping_) break;
      ReadRequest incoming;
      const ReadOutcome read = co_await read_request(stream, buffer, incoming, conn);
      if (read.refuse_status) {
        co_await send_error(stream, conn, read.refuse_status, read.refuse_detail);
        break;
      }
      if (read.ec) {
        if (const char* refusal = refusal_detail(read.ec))
          co_await send_error(stream, conn, refusal_status(read.ec), refusal);
        break;  // refused, or closed, timed out, cancelled at stop
      }
      const auto started = std::chrono::steady_clock::now();
      const bool cut_short = incoming.form && incoming.form->cut_short;
      asio::awaitable<std::optional<Exchange>> answering =
          answer(std::move(incoming.request), std::move(incoming.form));
      std::optional<Exchange> ex = co_await asio::co_spawn(loop_, std::move(answering), asio::use_awaitable);
      if (!ex) {
        co_await send_error(stream, conn, 400, BAD_REQUEST_DETAIL);
        break;
      }
      const ProducerOnLoop producer_on_loop{loop_, ex->response};
      const Written written = co_await write_response(stream, conn, *ex);
      if (written == Written::not_sent) break;
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      log_access(ex->ctx.method(), ex->ctx.path(), ex->response.status, ms);
      if (cut_short && written == Written::ok) co_await drain_unread_body(stream, conn);
      if (written == Written::failed || !ex->keep_alive || ex->response.stream || cut_short) break;
    }
  } catch (...) {
    server_log_exception("Connection failed");
  }

  stream.shutdown(tcp::socket::shutdown_send, ignored);
  stream.close(ignored);
  release_body_bytes(conn);
  lane.connections.erase(entry);
  if (open_connections_.fetch_sub(1) == 1 && stopping_) asio::post(loop_, [this] { drained_signal_.cancel(); });
}

}  // namespace vokmar::http
