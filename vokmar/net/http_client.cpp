#include "vokmar/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <boost/url/parse.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace vokmar::net {

namespace {

using Clock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HttpResponse response;
  std::size_t max_body = 0;
  bool body_too_large = false;
  std::chrono::milliseconds idle_timeout{0};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  bool idle_expired = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->response.body.size() + n > t->max_body) {
    t->body_too_large = true;
    return 0;  // makes libcurl fail the transfer
  }
  t->response.body.append(data, n);
  t->last_activity = Clock::now();
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  t->last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim 1xx answer, or the next hop of a redirect).
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  return n;
}

// Called by libcurl while the transfer runs (at least once a second): ends an exchange in which
// nothing has moved for the idle time-out.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (dlnow != t->last_down || ulnow != t->last_up) {
    t->last_down = dlnow;
    t->last_up = ulnow;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity > t->idle_timeout) {
    t->idle_expired = true;
    return 1;
  }
  return 0;
}

struct EasyHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

std::string seconds_text(std::chrono::milliseconds ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

void expect_status(const HttpResponse& response, long expected) {
  if (response.status != expected) throw HttpStatusError(response.status, response.body);
}

HttpClientOptions options_with_timeout(double seconds) {
  HttpClientOptions o;
  auto ms = std::chrono::milliseconds(static_cast<long long>(std::llround(std::max(seconds, 0.001) * 1000.0)));
  if (ms.count() < 1) ms = std::chrono::milliseconds(1);
  o.connect_timeout = ms;
  o.idle_timeout = ms;
  return o;
}

CurlTransport::CurlTransport(HttpClientOptions options) : options_(options) { global_init(); }

HttpResponse CurlTransport::send(const HttpRequest& request) {
  EasyHandle easy;
  if (!easy.h) throw HttpTransportError("cannot create a transfer", CURLE_FAILED_INIT, false);
  CURL* h = easy.h;
  Transfer t;
  t.max_body = options_.max_response_bytes;
  t.idle_timeout = options_.idle_timeout;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }

  bool has_content_type = false;
  for (const auto& [k, v] : request.headers) {
    if (iequals(k, "Content-Type")) has_content_type = true;
    std::string line = k + (v.empty() ? ";" : ": " + v);
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no content type the caller did not give.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  if (!has_content_type) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  const std::string& m = request.method;
  if (m == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (request.body || m == "POST") {
      const std::string& b = request.body ? *request.body : std::string();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, b.c_str());
    }
  }
  if (request.body && (m == "GET" || m == "HEAD"))
    throw HttpTransportError("a " + m + " request carries no body", CURLE_BAD_FUNCTION_ARGUMENT, false);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (t.idle_expired)
      throw HttpTransportError("timed out: no data for " + seconds_text(options_.idle_timeout) + " s",
                               CURLE_OPERATION_TIMEDOUT, true);
    if (t.body_too_large)
      throw HttpTransportError("answer larger than " + std::to_string(options_.max_response_bytes) + " bytes",
                               CURLE_WRITE_ERROR, false);
    std::string description = curl_easy_strerror(rc);
    if (errbuf[0]) description += std::string(": ") + errbuf;
    throw HttpTransportError(description, rc, rc == CURLE_OPERATION_TIMEDOUT);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  return std::move(t.response);
}

std::string with_query(std::string_view url, const HeaderList& params) {
  std::string out(url);
  char sep = out.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : params) {
    out += sep;
    out += boost::urls::encode(k, boost::urls::unreserved_chars);
    out += '=';
    out += boost::urls::encode(v, boost::urls::unreserved_chars);
    sep = '&';
  }
  return out;
}

bool is_secure_destination(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority()) return false;
  // Boost.URL 1.81 reads "http://127.0.0.1.evil.example" as host 127.0.0.1 and path
  // ".evil.example"; libcurl would resolve the whole name. After an authority the path is empty or
  // starts with "/", so anything else is such a misreading.
  if (!parsed->encoded_path().empty() && parsed->encoded_path().front() != '/') return false;
  std::string scheme = std::string(parsed->scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "https") return parsed->has_authority() && !parsed->host().empty();
  if (scheme != "http") return false;
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
      return parsed->host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return parsed->host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return iequals(parsed->encoded_host(), "localhost");
    default:
      return false;
  }
}

}  // namespace vokmar::net
