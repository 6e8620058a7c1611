/*
 * Carries one HTTP exchange through libcurl: open puts the request and options on an easy handle,
 * the caller performs the transfer, and finish turns its result code into a response or an
 * exception. While it runs, the callbacks fill a shared Progress object with the answer and with
 * the reason whenever they stop the transfer themselves. finish looks at those reasons first,
 * since libcurl's code alone cannot tell them apart. The handle points into the exchange, which
 * therefore has to stay in place until the handle is gone. A connection cache lets several
 * exchanges share open connections.
 */
#include "vokmar/net/curl_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vokmar::net {

namespace {

using Clock = std::chrono::steady_clock;
using Progress = CurlExchange::Progress;

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts matter since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Header lines arrive with their line ending, so CR and LF are removed at this end too. The
  // result is a view into the caller's text.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  // Exchanges may start on several threads at once, and call_once makes the later ones wait until
  // the library is set up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Receives decoded body bytes. Returning anything other than the number offered makes libcurl end
// the transfer with a write error, which both limits below rely on.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Progress*>(user);
  std::size_t n = size * count;
  if (t->keep_body_set) {
    // The chunk that reaches the cap is cut there and the transfer ends: libcurl reports a write
    // error, which `finish` reads as a complete answer.
    const std::size_t room = t->keep_body - std::min(t->keep_body, t->response.body.size());
    // With a cap of 10, 8 bytes kept and a chunk of 5, room is 2: two bytes are added and the cap
    // is reached.
    t->response.body.append(data, std::min(n, room));
    t->last_activity = Clock::now();
    if (t->response.body.size() >= t->keep_body) {
      t->body_cut = true;
      return 0;
    }
    return n;
  }
  // The chunk that would pass the limit is dropped whole: with a limit of 1000 and 900 held, a
  // chunk of 100 fits and one of 101 fails the exchange.
  if (t->response.body.size() + n > t->max_body) {
    t->body_too_large = true;
    return 0;  // makes libcurl fail the transfer
  }
  t->response.body.append(data, n);
  t->last_activity = Clock::now();
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Progress*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  t->last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim 1xx answer, or the next hop of a redirect).
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped here.
  if (colon == std::string_view::npos) return n;
  t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  return n;
}

// Called by libcurl while the transfer runs (at least once a second): ends an exchange in which
// nothing has moved for the idle time-out.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Progress*>(user);
  auto now = Clock::now();
  // Testing for a difference, not for growth, also counts a counter that starts over as movement.
  if (dlnow != t->last_down || ulnow != t->last_up) {
    t->last_down = dlnow;
    t->last_up = ulnow;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity > t->idle_timeout) {
    // A nonzero return makes libcurl report an abort by callback; the flag lets finish call it a
    // time-out instead.
    t->idle_expired = true;
    return 1;
  }
  return 0;
}

// Opens the socket of each connection libcurl makes, unless the client's guard refuses the address.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  // Runs after name lookup, with the numeric address about to be connected to, and again for a
  // redirect that needs a new connection.
  auto* t = static_cast<Progress*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && t->allow_connection && *t->allow_connection) {
    std::optional<ConnectTarget> target;
    // The length is checked before the cast so that no bytes beyond the given address are read.
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      core::url::Ipv4Bytes bytes;
      std::memcpy(bytes.data(), &in->sin_addr, 4);
      // The address bytes stay in network order, while the port is converted to host order: bytes
      // 0x1F 0x90 become 8080.
      target = ConnectTarget{bytes, ntohs(in->sin_port)};
    } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      core::url::Ipv6Bytes bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      target = ConnectTarget{bytes, ntohs(in6->sin6_port)};
    }
    // Anything but an IP address (a local socket) is refused along with the guard's refusals.
    if (!target || !(*t->allow_connection)(*target)) {
      // libcurl may still try another address of the same host, so the flag counts in finish just
      // when the whole transfer has failed.
      t->address_refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

std::string seconds_text(std::chrono::milliseconds ms) {
  // "%g" drops trailing zeros: 300 ms reads "0.3" and 5000 ms reads "5".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

}  // namespace

struct ConnectionCache::State {
  CURLSH* share = nullptr;
  // libcurl takes one lock per kind of shared data.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  // libcurl takes plain function pointers, so this is static and gets its State through the user
  // pointer. The access kind is ignored: shared access locks exclusively as well.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<State*>(user)->locks[data].unlock(); }
};

ConnectionCache::ConnectionCache() : state_(std::make_unique<State>()) {
  global_init();
  CURLSH* share = curl_share_init();
  if (!share) return;
  if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &State::lock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &State::unlock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_USERDATA, state_.get()) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    // The share is released here because state_ has not received it yet, so the destructor would
    // not do it.
    curl_share_cleanup(share);
    return;
  }
  // Stored after all settings have succeeded. Until then handle returns null, and open gives the
  // exchange a connection of its own.
  state_->share = share;
}

// Every exchange that used the cache has released it (they hold it): its connections close here.
ConnectionCache::~ConnectionCache() {
  if (state_->share) curl_share_cleanup(state_->share);
}

void* ConnectionCache::handle() const { return state_->share; }

CurlExchange::CurlExchange(HttpRequest request, const HttpClientOptions& options)
    : request_(std::move(request)), options_(options) {
  const std::string& m = request_.method;
  // Thrown before a handle exists. A body that is present but empty is turned down too.
  if (request_.body && (m == "GET" || m == "HEAD"))
    throw HttpTransportError("a " + m + " request carries no body", CURLE_BAD_FUNCTION_ARGUMENT, false);
}

CURL* CurlExchange::open() {
  global_init();
  // On null the caller has nothing to run; finish reports this case when given CURLE_OK or
  // CURLE_FAILED_INIT.
  easy_ = curl_easy_init();
  if (!easy_) return nullptr;
  CURL* h = easy_;
  const HttpRequest& request = request_;
  const std::string& m = request.method;
  progress_.max_body = options_.max_response_bytes;
  progress_.idle_timeout = options_.idle_timeout;
  if (request.keep_body_bytes) {
    // The separate flag keeps a cap of 0 apart from no cap at all.
    progress_.keep_body_set = true;
    progress_.keep_body = *request.keep_body_bytes;
  }
  progress_.allow_connection = &options_.allow_connection;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes to this buffer during the transfer, and finish adds its text to the exception.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
  // Three outcomes: a working cache is shared; a cache that failed to set up, or reuse turned off,
  // means a fresh connection; reuse without a cache leaves libcurl's defaults.
  void* shared = options_.connection_cache ? options_.connection_cache->handle() : nullptr;
  if (shared) {
    // The cache holds the connection when the exchange ends; it outlives the handle, since the
    // exchange's options hold it.
    curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(shared));
  } else if (!options_.reuse_connections || options_.connection_cache) {
    // The exchange on a connection of its own, closed at its end, however it is performed.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // Without a total limit, a transfer that keeps moving may run on; the idle check ends one that
  // stalls.
  if (options_.total_timeout)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout->count()));
  // libcurl calls the progress function just when this is 0, and the idle time-out depends on it.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress_);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &progress_);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &progress_);
  // The codings offered; "" offers every one libcurl can decode.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING,
                   options_.accept_encoding ? options_.accept_encoding->c_str() : "");
  // Otherwise libcurl may take a proxy from environment variables such as http_proxy.
  if (options_.no_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (options_.allow_connection) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &progress_);
  }
  // Appending copies the text and returns the list's head. The lists themselves are not copied by
  // the handle, so the destructor frees them.
  for (const std::string& entry : options_.connect_to) connect_to_ = curl_slist_append(connect_to_, entry.c_str());
  if (connect_to_) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to_);
  for (const std::string& entry : options_.resolve) resolve_ = curl_slist_append(resolve_, entry.c_str());
  if (resolve_) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_);
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    // A redirect to another scheme fails in the same way as a first URL with one.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }

  bool has_content_type = false;
  for (const auto& [k, v] : request.headers) {
    if (iequals(k, "Content-Type")) has_content_type = true;
    // libcurl reads "Name;" as a header with an empty value, whereas "Name:" would remove the
    // header.
    std::string line = k + (v.empty() ? ";" : ": " + v);
    headers_ = curl_slist_append(headers_, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no content type the caller did not give.
  headers_ = curl_slist_append(headers_, "Expect:");
  // Without this libcurl would label a POST body as form data.
  if (!has_content_type) headers_ = curl_slist_append(headers_, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);

  if (m == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    // Tells libcurl not to wait for a body, which a HEAD answer lacks even if it states a length.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // This replaces just the method word: a PUT with a body is set up like a POST below and sent
    // as "PUT".
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (request.body || m == "POST") {
      // The body stays in this exchange until the handle is gone: libcurl reads it in place.
      static const char empty[] = "";
      const char* data = request.body ? request.body->data() : empty;
      const std::size_t size = request.body ? request.body->size() : 0;
      // The explicit size lets a body contain zero bytes; without it libcurl would stop at the
      // first one.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    }
  }
  return h;
}

CurlExchange::~CurlExchange() {
  // The handle goes first, because it still refers to the lists freed after it. Lists never built
  // are null, which curl_slist_free_all accepts.
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
  curl_slist_free_all(connect_to_);
  curl_slist_free_all(resolve_);
}

bool CurlExchange::request_went_out() const {
  if (!easy_) return false;
  // The request line and headers were written, then every byte of the body.
  long header_bytes = 0;
  curl_off_t body_bytes = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &header_bytes) != CURLE_OK || header_bytes <= 0) return false;
  if (curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &body_bytes) != CURLE_OK) return false;
  // Compared with the bytes uploaded: a body of 2 bytes of which 1 was written gives false, and a
  // request without a body expects 0.
  const curl_off_t expected = request_.body ? static_cast<curl_off_t>(request_.body->size()) : 0;
  return body_bytes == expected;
}

HttpResponse CurlExchange::finish(CURLcode rc) {
  if (!easy_ && (rc == CURLE_OK || rc == CURLE_FAILED_INIT))
    throw HttpTransportError("cannot create a transfer", CURLE_FAILED_INIT, false);
  if (rc == CURLE_WRITE_ERROR && progress_.body_cut) rc = CURLE_OK;  // the cut body is the answer
  if (rc != CURLE_OK) {
    // Read while the handle still exists, and passed on with each failure below so the caller
    // knows whether the request was fully written.
    const bool sent = request_went_out();
    if (progress_.address_refused)
      throw HttpTransportError("connection refused by the address guard", CURLE_COULDNT_CONNECT, false, sent,
                               true);
    if (progress_.idle_expired)
      throw HttpTransportError("timed out: no data for " + seconds_text(options_.idle_timeout) + " s",
                               CURLE_OPERATION_TIMEDOUT, true, sent);
    if (progress_.body_too_large)
      throw HttpTransportError("answer larger than " + std::to_string(options_.max_response_bytes) + " bytes",
                               CURLE_WRITE_ERROR, false, sent);
    // The general text for the code comes first, then libcurl's detail for this transfer if it
    // left any.
    std::string description = curl_easy_strerror(rc);
    if (errbuf_[0]) description += std::string(": ") + errbuf_;
    throw HttpTransportError(description, rc, rc == CURLE_OPERATION_TIMEDOUT, sent);
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  progress_.response.status = status;
  char* effective = nullptr;
  // The text belongs to the handle, so it is copied into the response before the handle is cleaned
  // up.
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    progress_.response.effective_url = effective;
  // The answer is moved out, so finish can deliver it once.
  return std::move(progress_.response);
}

}  // namespace vokmar::net
