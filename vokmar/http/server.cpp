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

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "vokmar/http/canonical_path.h"
#include "vokmar/http/send_at_once.h"
#include "vokmar/http/server_log.h"
#include "vokmar/http/upload.h"
#include "vokmar/runtime/run_tasks.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using log_level = core::log::Level;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The most connections taken from the backlog in one turn of the loop.
constexpr int ACCEPT_BATCH = 256;
// Bodies from this size on are first sent from a worker thread: below it, handing the write
// over costs the loop about as much as writing.
constexpr std::size_t SEND_ON_WORKER_FROM = 32 * 1024;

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

}  // namespace

Server::Server(asio::io_context& loop, Application& app, ServerOptions options)
    : loop_(loop),
      app_(app),
      options_(std::move(options)),
      acceptor_(loop),
      stop_signal_(loop, asio::steady_timer::time_point::max()),
      drained_signal_(loop, asio::steady_timer::time_point::max()),
      sweep_timer_(loop),
      accept_pause_timer_(loop) {}

void Server::stop() {
  asio::post(loop_, [this] { begin_stop(); });
}

void Server::begin_stop() {
  if (stopping_) return;
  stopping_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  accept_pause_timer_.cancel();
  // A request whose body has not all arrived is not in flight yet: it closes like an idle one.
  for (auto& [id, c] : connections_) {
    if (c.idle || c.reading_body) c.socket->cancel(ec);
    if (c.stream_cancel) c.stream_cancel->emit(asio::cancellation_type::terminal);
  }
  stop_signal_.cancel();
  if (connections_.empty()) drained_signal_.cancel();
}

void Server::set_idle(std::uint64_t id, bool idle) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second.idle = idle;
  if (idle && stopping_) {
    boost::system::error_code ignored;
    it->second.socket->cancel(ignored);
  }
}

void Server::set_reading_body(std::uint64_t id, bool reading) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second.reading_body = reading;
  if (reading && stopping_) {
    boost::system::error_code ignored;
    it->second.socket->cancel(ignored);
  }
}

bool Server::hold_body_bytes(std::uint64_t id, std::uint64_t bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end() || bytes <= it->second.buffered) return true;
  const std::uint64_t extra = bytes - it->second.buffered;
  if (buffered_total_ + extra > options_.buffered_limit) return false;
  buffered_total_ += extra;
  it->second.buffered = bytes;
  return true;
}

void Server::release_body_bytes(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  buffered_total_ -= it->second.buffered;
  it->second.buffered = 0;
}

void Server::set_deadline(std::uint64_t id, std::chrono::steady_clock::duration d) {
  if (auto it = connections_.find(id); it != connections_.end())
    it->second.deadline = std::chrono::steady_clock::now() + d;
}

asio::awaitable<void> Server::sweep_loop() {
  for (;;) {
    sweep_timer_.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await sweep_timer_.async_wait(use_tuple);
    if (ec) co_return;  // cancelled when the server has stopped
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, c] : connections_) {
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

  if (!stopping_) {
    asio::co_spawn(loop_, accept_loop(), asio::detached);
    asio::co_spawn(loop_, sweep_loop(), asio::detached);
    co_await stop_signal_.async_wait(use_tuple);
  }
  begin_stop();
  server_log(log_level::info, fmt::format("Shutting down ({} open connections)", connections_.size()));

  if (!connections_.empty()) {
    drained_signal_.expires_after(options_.graceful_timeout);
    co_await drained_signal_.async_wait(use_tuple);
    if (!connections_.empty()) {
      server_log(log_level::warning,
                 fmt::format("{} connections still open after the graceful time-out: closing them",
                             connections_.size()));
      for (auto& [id, c] : connections_) {
        boost::system::error_code ignored;
        c.socket->close(ignored);
      }
      // A session still inside its handler (a model or mail call that does not end) is left
      // behind, as a run is at shutdown: the hook runs now, and the process ends without waiting
      // for it.
      runtime::abandon_calls_in_flight();
    }
  }
  sweep_timer_.cancel();
  flush_access_log();
  co_await run_shutdown();
  server_log(log_level::info, "Stopped");
  co_return ServeOutcome::stopped;
}

asio::awaitable<void> Server::run_stream(std::uint64_t id, tcp::socket& stream,
                                         const StreamProducer& producer) {
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto open = std::make_shared<bool>(true);
  connections_[id].stream_cancel = cancel;

  // The client sends nothing more on a stream: a read that completes means it has gone.
  auto probe = std::make_shared<char>();
  stream.async_read_some(asio::buffer(probe.get(), 1),
                         [cancel, open, probe](const boost::system::error_code&, std::size_t) {
                           if (*open) {
                             *open = false;
                             cancel->emit(asio::cancellation_type::terminal);
                           }
                         });

  StreamWriter writer = [this, id, &stream, open](std::string_view piece) -> asio::awaitable<bool> {
    if (!*open || stopping_) co_return false;
    if (piece.empty()) co_return true;
    set_deadline(id, options_.write_timeout);
    auto [ec, n] = co_await asio::async_write(
        stream, beast::http::make_chunk(asio::buffer(piece.data(), piece.size())), use_tuple);
    (void)n;
    if (ec) *open = false;
    co_return *open && !stopping_;
  };

  // A stream whose producer failed ends without its last chunk, so that the client sees the body
  // cut short instead of a complete answer.
  bool failed = false;
  try {
    co_await asio::co_spawn(loop_, producer(writer),
                            asio::bind_cancellation_slot(cancel->slot(), asio::use_awaitable));
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) {
      server_log_exception("Stream failed");
      failed = true;
    }
  } catch (...) {
    server_log_exception("Stream failed");
    failed = true;
  }
  if (auto it = connections_.find(id); it != connections_.end()) it->second.stream_cancel.reset();
  if (*open && !stopping_ && !failed) {
    set_deadline(id, options_.write_timeout);
    co_await asio::async_write(stream, beast::http::make_chunk_last(), use_tuple);
  }
  *open = false;
}

boost::system::error_code Server::accept_waiting() {
  for (int i = 0; i < ACCEPT_BATCH && !stopping_; ++i) {
    boost::system::error_code ec;
    tcp::socket socket = acceptor_.accept(ec);  // the acceptor does not block
    if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
    if (ec) return ec;
    asio::co_spawn(loop_, session(std::move(socket)), asio::detached);
  }
  return {};
}

asio::awaitable<void> Server::accept_loop() {
  bool paused = false;
  while (!stopping_) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
    if (!ec && !stopping_) {
      if (paused) {
        paused = false;
        server_log(log_level::info, "Accepting again");
      }
      asio::co_spawn(loop_, session(std::move(socket)), asio::detached);
      // Every connection already waiting is taken now: one accept per turn of a busy loop would
      // leave clients of a burst waiting for seconds behind the requests of the others.
      ec = accept_waiting();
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

asio::awaitable<void> Server::send_error(tcp::socket& stream, std::uint64_t id, unsigned status,
                                         const char* detail) {
  Response r = Response::error(status, detail);
  beast::http::response<beast::http::string_body> m{static_cast<beast::http::status>(status), 11};
  copy_headers(m, r.headers);
  m.body() = std::move(r.body);
  m.keep_alive(false);
  m.prepare_payload();
  set_deadline(id, options_.write_timeout);
  co_await beast::http::async_write(stream, m, use_tuple);
}

asio::awaitable<Server::ReadOutcome> Server::read_request(tcp::socket& stream, beast::flat_buffer& buffer,
                                                          ReadRequest& out, std::uint64_t id) {
  // The header comes first, alone: the route it reaches decides how its body is read.
  HeadParser head;
  head.header_limit(options_.header_limit);
  head.body_limit(boost::none);  // checked below, by the kind of route
  set_deadline(id, options_.idle_timeout);
  auto [ec, n] = co_await beast::http::async_read_header(stream, buffer, head, use_tuple);
  (void)n;
  if (ec) co_return ReadOutcome{.ec = ec};
  set_idle(id, false);
  if (auto refusal = framing_refusal(head.get()))
    co_return ReadOutcome{.ec = {}, .refuse_status = refusal->status, .refuse_detail = refusal->detail};
  if (head.is_done()) {
    out.request = HttpRequest(std::move(head.get().base()));
    co_return ReadOutcome{};
  }
  // A body is read on in a coroutine of its own: its parsers and the rest it needs take no room
  // in this frame, which every request allocates.
  auto with_body = [this, &stream, &buffer, &head, &out, id]() -> asio::awaitable<ReadOutcome> {
    const UploadRules* upload = nullptr;
    const auto head_read = std::chrono::steady_clock::now();
    std::string path;
    {
      QueryParams query;
      if (parse_request_target(head.get().target(), path, query) == TargetParse::ok)
        upload = app_.upload_rules(head.get().method_string(), path);
      else
        path = std::string(head.get().target());
    }
    // The body budget's refusal is an answer to a request like any other: it gets its access line.
    const auto busy = [method = std::string(head.get().method_string()), &path, head_read] {
      return ReadOutcome{.ec = {},
                         .refuse_status = 503,
                         .refuse_detail = BUSY_DETAIL,
                         .access_method = method,
                         .access_path = path,
                         .head_read = head_read};
    };
    const auto length = head.content_length();
    if (!upload && length && *length > options_.body_limit)
      co_return ReadOutcome{.ec = {}, .refuse_status = 413, .refuse_detail = TOO_LARGE_DETAIL};
    // An upload keeps at most its caps in memory, whatever its length.
    const std::uint64_t held = upload
                                   ? std::min(length.value_or(upload->max_total_size), upload->max_total_size)
                                   : length.value_or(0);
    if (held && !hold_body_bytes(id, held)) co_return busy();
    if (beast::iequals(head.get()[beast::http::field::expect], "100-continue")) {
      beast::http::response<beast::http::empty_body> cont{beast::http::status::continue_,
                                                          head.get().version()};
      auto [wec, wn] = co_await beast::http::async_write(stream, cont, use_tuple);
      (void)wn;
      if (wec) co_return ReadOutcome{.ec = wec};
    }

    if (upload) {
      UploadParser parser(std::move(head));
      parser.body_limit(boost::none);  // the upload reader counts the body against the route's caps
      ReadOutcome outcome = co_await read_upload(stream, buffer, parser, id, *upload, out);
      out.request = HttpRequest(std::move(parser.get().base()));
      co_return outcome;
    }
    RequestParser parser(std::move(head));
    parser.body_limit(options_.body_limit);
    ReadOutcome outcome = co_await read_body(stream, buffer, parser, id);
    out.request = parser.release();
    if (outcome.refuse_status == 503) co_return busy();
    co_return outcome;
  };
  co_return co_await with_body();
}

asio::awaitable<Server::ReadOutcome> Server::read_upload(tcp::socket& stream, beast::flat_buffer& buffer,
                                                         UploadParser& parser, std::uint64_t id,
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
  set_reading_body(id, true);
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
    set_deadline(id, options_.body_timeout);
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
  set_reading_body(id, false);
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
                                                       RequestParser& parser, std::uint64_t id) {
  // Read piece by piece: a body that stops arriving gets the short body deadline at each piece,
  // and a chunked one (whose length is not known beforehand) is counted against the limit as it grows.
  ReadOutcome out;
  set_reading_body(id, true);
  while (!parser.is_done()) {
    if (stopping_) {
      out.ec = asio::error::operation_aborted;
      break;
    }
    set_deadline(id, options_.body_timeout);
    auto [ec, n] = co_await beast::http::async_read_some(stream, buffer, parser, use_tuple);
    (void)n;
    if (ec) {
      out.ec = ec;
      break;
    }
    if (!parser.content_length() && !hold_body_bytes(id, parser.get().body().size())) {
      out.refuse_status = 503;
      out.refuse_detail = BUSY_DETAIL;
      break;
    }
  }
  set_reading_body(id, false);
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

asio::awaitable<Server::Written> Server::write_response(tcp::socket& stream, std::uint64_t id, Exchange& ex) {
  Response& res = ex.response;
  set_deadline(id, options_.write_timeout);
  const auto status = static_cast<beast::http::status>(res.status);
  // The streamed and the file answers are written by coroutines of their own: what they need
  // takes no room in this frame, which every answer allocates.
  if (res.stream && !ex.head) {
    auto streamed = [this, &stream, id, &ex, &res, status]() -> asio::awaitable<Written> {
      beast::http::response<beast::http::empty_body> m{status, ex.version};
      copy_headers(m, res.headers);
      m.keep_alive(false);
      m.chunked(true);
      beast::http::response_serializer<beast::http::empty_body> sr{m};
      auto [ec, n] = co_await beast::http::async_write_header(stream, sr, use_tuple);
      (void)n;
      if (ec) co_return Written::failed;
      if (!stopping_) co_await run_stream(id, stream, res.stream);
      co_return Written::ok;
    };
    co_return co_await streamed();
  }
  if (res.file && !ex.head && body_allowed(res.status)) {
    auto from_file = [this, &stream, id, &ex, &res, status]() -> asio::awaitable<Written> {
      beast::http::response<beast::http::file_body> m{status, ex.version};
      copy_headers(m, res.headers);
      beast::error_code fec;
      m.body().open(res.file->path.c_str(), beast::file_mode::scan, fec);
      if (fec) {
        server_log(log_level::error,
                   "Cannot open the file answering " + log_safe(ex.ctx.path()) + ": " + fec.message());
        co_await send_error(stream, id, 500, "Internal Server Error");
        co_return Written::not_sent;
      }
      m.keep_alive(ex.keep_alive);
      m.prepare_payload();
      auto [ec, n] = co_await beast::http::async_write(stream, m, use_tuple);
      (void)n;
      co_return ec ? Written::failed : Written::ok;
    };
    co_return co_await from_file();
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
  const std::size_t total = head.size() + res.body.size();
  std::size_t sent = 0;
  if (res.body.size() >= SEND_ON_WORKER_FROM) {
    // A large answer is first sent from a worker, through a duplicate of the socket's descriptor:
    // were the connection closed meanwhile (the stop's last resort), the descriptor's number
    // could name another connection's socket, but the duplicate still names this one. The body
    // is freed there too once it has all gone out.
    const int fd = ::dup(stream.native_handle());
    if (fd >= 0) {
      std::string& body = res.body;
      auto send = [fd, &head, &body, total] {
        const std::size_t n = send_at_once(fd, head, body);
        ::close(fd);
        if (n == total) std::string().swap(body);
        return n;
      };
      sent = co_await runtime::run_blocking(std::move(send));
    }
  }
  if (sent == total) co_return Written::ok;
  std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(res.body)};
  if (sent < head.size()) {
    pieces[0] += sent;
  } else {
    pieces[0] = asio::const_buffer();
    pieces[1] += sent - head.size();
  }
  auto [ec, n] = co_await asio::async_write(stream, pieces, use_tuple);
  (void)n;
  co_return ec ? Written::failed : Written::ok;
}

asio::awaitable<void> Server::drain_unread_body(tcp::socket& stream, std::uint64_t id) {
  // The client may still be sending the body the answer refused. Closing with unread bytes would
  // reset the connection and could destroy the answer before the client reads it; so stop
  // sending, then read and discard for a short while (a bounded amount) before closing.
  boost::system::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_send, ignored);
  set_deadline(id, std::chrono::seconds(2));
  std::unique_ptr<char[]> scratch(new char[64 * 1024]);
  std::uint64_t drained = 0;
  while (drained < 16 * 1024 * 1024 && !stopping_) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch.get(), 64 * 1024), use_tuple);
    if (ec) break;
    drained += n;
  }
}

asio::awaitable<void> Server::session(tcp::socket socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  tcp::socket& stream = socket;
  const std::uint64_t id = next_id_++;
  connections_.emplace(id, Connection{.socket = &stream,
                                      .idle = true,
                                      .reading_body = false,
                                      .buffered = 0,
                                      .stream_cancel = nullptr,
                                      .deadline = std::chrono::steady_clock::now() + options_.idle_timeout});
  beast::flat_buffer buffer;

  try {
    for (;;) {
      release_body_bytes(id);  // the previous request's body is gone
      set_idle(id, true);
      if (stopping_) break;
      ReadRequest incoming;
      const ReadOutcome read = co_await read_request(stream, buffer, incoming, id);
      if (read.refuse_status) {
        co_await send_error(stream, id, read.refuse_status, read.refuse_detail);
        if (!read.access_method.empty())
          log_access(read.access_method, read.access_path, read.refuse_status,
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read.head_read).count());
        break;
      }
      if (read.ec) {
        if (const char* refusal = refusal_detail(read.ec))
          co_await send_error(stream, id, refusal_status(read.ec), refusal);
        break;  // refused, or closed, timed out, cancelled at stop
      }
      const auto started = std::chrono::steady_clock::now();
      const bool cut_short = incoming.form && incoming.form->cut_short;
      std::optional<Exchange> ex = co_await answer(std::move(incoming.request), std::move(incoming.form));
      if (!ex) {
        co_await send_error(stream, id, 400, BAD_REQUEST_DETAIL);
        break;
      }
      const Written written = co_await write_response(stream, id, *ex);
      if (written == Written::not_sent) break;
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      log_access(ex->ctx.method(), ex->ctx.path(), ex->response.status, ms);
      if (cut_short && written == Written::ok) co_await drain_unread_body(stream, id);
      if (written == Written::failed || !ex->keep_alive || ex->response.stream || cut_short) break;
    }
  } catch (...) {
    server_log_exception("Connection failed");
  }

  stream.shutdown(tcp::socket::shutdown_send, ignored);
  stream.close(ignored);
  release_body_bytes(id);
  connections_.erase(id);
  if (stopping_ && connections_.empty()) drained_signal_.cancel();
}

}  // namespace vokmar::http
