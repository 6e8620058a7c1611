#pragma once
// The one outgoing HTTP client of the system, on libcurl (OpenSSL).
//
// - Blocking: `send` returns when the answer is read or the exchange fails; any thread may call it.
//   Coroutines never call it on the event loop: they await `send_async` (see
//   vokmar/net/async_http.h), which for this client waits on the network without holding any
//   thread (vokmar/net/transfer_driver.h), so calls in flight never queue behind one another.
// - One exchange per call, each on a connection of its own, unless the options let `send_async`
//   keep connections open for later exchanges with the same server (`reuse_connections`).
// - Time-outs per phase: connecting may take at most `connect_timeout`; after that the exchange
//   fails when no byte moves (sending the request, waiting for the answer, reading it) for
//   `idle_timeout`. A caller that needs a deadline for the whole exchange sets `total_timeout`.
// - Redirects are not followed unless the request asks for it, and then only to http and https.
// - TLS peer and host-name verification are always on (system CA bundle); only http and https
//   are spoken.
// - A client may refuse connections by address (`allow_connection`): the test runs on the address
//   libcurl is about to connect to, after name resolution, for every connection of the exchange
//   (each redirect hop included), so no name can lead it elsewhere.
// - The client writes nothing to the log: bodies, tokens and passwords never reach it.
//
// Callers depend on the small `HttpTransport` interface, so tests and later callers can put a
// transport of their own behind it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/core/url/address_scope.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // upper case
  std::string url;             // absolute http or https address, query included
  HeaderList headers;          // sent as given, in order
  std::optional<std::string> body;
  bool follow_redirects = false;
  long max_redirects = 5;  // used only when following
  // The answer's body is cut at this many bytes (after the content coding is undone) and the
  // transfer ends there; the answer counts as complete. None: the whole body, up to the client's
  // `max_response_bytes`.
  std::optional<std::size_t> keep_body_bytes;
};

struct HttpResponse {
  long status = 0;
  HeaderList headers;  // of the final answer, in order received
  std::string body;
  std::string effective_url;  // the address of the final answer, after redirects

  // The first header of that name (names match without regard to case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// The exchange itself failed: no connection, name resolution, TLS, a phase time-out, a broken or
// unreadable answer. `what()` is the failure's description (never holds a body or a header).
class HttpTransportError : public core::Error {
 public:
  HttpTransportError(std::string description, int curl_code, bool timed_out, bool request_sent = false,
                     bool address_refused = false)
      : core::Error(std::move(description)), curl_code_(curl_code), timed_out_(timed_out),
        request_sent_(request_sent), address_refused_(address_refused) {}
  const char* type_name() const noexcept override { return "HttpTransportError"; }
  int curl_code() const noexcept { return curl_code_; }
  bool timed_out() const noexcept { return timed_out_; }
  // True when the whole request, body included, had gone out before the exchange failed: the
  // server may have acted on it although no answer came back.
  bool request_sent() const noexcept { return request_sent_; }
  // True when a connection was refused by the client's `allow_connection`.
  bool address_refused() const noexcept { return address_refused_; }

 private:
  int curl_code_;
  bool timed_out_;
  bool request_sent_;
  bool address_refused_;
};

// "HTTP 502 Bad Gateway": the status and its standard reason phrase ("HTTP 799" for a status that
// has none). Never a URL: the text reaches every log that prints the error.
std::string status_error_message(long status);

// An answer whose status the caller did not expect; carries the status and the body.
class HttpStatusError : public core::Error {
 public:
  HttpStatusError(long status, std::string body)
      : core::Error(status_error_message(status)), status_(status), body_(std::move(body)) {}
  const char* type_name() const noexcept override { return "HttpStatusError"; }
  long status() const noexcept { return status_; }
  const std::string& body() const noexcept { return body_; }

 private:
  long status_;
  std::string body_;
};

// Throws HttpStatusError unless the answer carries `expected`.
void expect_status(const HttpResponse& response, long expected);

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Any status is an answer; only a failed exchange throws (HttpTransportError).
  virtual HttpResponse send(const HttpRequest& request) = 0;
  // The same exchange for a coroutine, which resumes on its own executor with the answer or the
  // failure. By default `send` runs on the worker pool; a transport that can wait on the network
  // without holding a thread overrides it. The transport must outlive the call (async_send keeps
  // it alive).
  virtual boost::asio::awaitable<HttpResponse> send_async(HttpRequest request);
};

// An address a connection is about to be made to.
struct ConnectTarget {
  core::url::IpBytes address;
  std::uint16_t port = 0;
};

// A connection cache of its own, for the exchanges whose options carry it: they leave their
// connections open in it, and a later exchange with the same server takes one from it instead of
// connecting again, apart from every other exchange of the process. The connections still open are
// closed when the last holder lets the cache go (exchanges in flight hold it until they end). Any
// thread may use it.
class ConnectionCache {
 public:
  ConnectionCache();
  ~ConnectionCache();
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;
  // The libcurl share handle (CURLSH*), null when libcurl could not make one.
  void* handle() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds idle_timeout{15000};
  // Deadline of the whole exchange (connecting included); none: only the per-phase limits.
  std::optional<std::chrono::milliseconds> total_timeout;
  // An answer body larger than this fails the exchange (protects memory from a runaway server).
  std::size_t max_response_bytes = 64u << 20;
  // Exchanges through `send_async` leave their connection open, and a later exchange with the same
  // server takes it instead of connecting again (no connection or TLS set-up per call). Only for
  // requests that may arrive twice: when a kept connection turns out to have been closed by the
  // server before any answer, libcurl sends the request again on a new connection. A blocking
  // `send` closes its connection at its end either way.
  bool reuse_connections = false;
  // Connections kept in this cache instead (whatever `reuse_connections` says), under the same
  // condition on the requests; none: as `reuse_connections` says.
  std::shared_ptr<ConnectionCache> connection_cache;
  // The content codings offered and undone ("gzip, deflate"); none: every coding libcurl decodes.
  std::optional<std::string> accept_encoding;
  // No proxy, whatever the environment names.
  bool no_proxy = false;
  // Called before each connection with the address about to be connected to; false refuses it
  // (the exchange then fails as a connection failure). Runs on the thread performing the
  // transfer. None: every address.
  std::function<bool(const ConnectTarget&)> allow_connection;
  // Host-to-address overrides, for tests only: libcurl's CONNECT_TO ("HOST:PORT:ADDR:PORT") and
  // RESOLVE ("HOST:PORT:ADDR") entries.
  std::vector<std::string> connect_to;
  std::vector<std::string> resolve;
  // For tests only: the CA file trusted instead of the system's; empty: the system's.
  std::string ca_file;
};

// An address reachable on the public Internet: not what the IANA special-purpose registries mark
// as not globally reachable (loopback, private, link-local, shared, documentation, ...; an IPv4
// address carried in ::ffff:0:0/96 or 64:ff9b::/96 judged as itself), and not multicast.
bool is_public_address(const core::url::IpBytes& address);
// `allow_connection` for clients that reach addresses outside parties give: public ones only.
bool public_connections_only(const ConnectTarget& target);

// Options with one time-out for every phase, in (possibly fractional) seconds.
HttpClientOptions options_with_timeout(double seconds);

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(HttpClientOptions options = {});
  HttpResponse send(const HttpRequest& request) override;
  // Driven by the transfer driver's thread; no worker thread waits for the answer.
  boost::asio::awaitable<HttpResponse> send_async(HttpRequest request) override;
  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClientOptions options_;
};

// `url` with the query parameters appended (percent-encoded, in the given order).
std::string with_query(std::string_view url, const HeaderList& params);

// True when secrets may be sent to `url`: an https address, or an http one on a loopback host
// (localhost, 127.0.0.0/8, ::1).
bool is_secure_destination(std::string_view url);

}  // namespace vokmar::net
