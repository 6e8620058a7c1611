#include "vokmar/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "vokmar/runtime/worker_pool.h"
#include "vokmar/net/curl_exchange.h"
#include "vokmar/net/transfer_driver.h"

namespace vokmar::net {

namespace asio = boost::asio;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string status_error_message(long status) {
  namespace http = boost::beast::http;
  std::string message = "HTTP " + std::to_string(status);
  if (status >= 0 && status <= 999) {
    const http::status known = http::int_to_status(static_cast<unsigned>(status));
    if (known != http::status::unknown) {
      message += ' ';
      message += http::obsolete_reason(known);
    }
  }
  return message;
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

boost::asio::awaitable<HttpResponse> HttpTransport::send_async(HttpRequest request) {
  auto exchange = [this, request = std::move(request)] { return send(request); };
  HttpResponse response = co_await runtime::run_blocking(std::move(exchange));
  co_return response;
}

CurlTransport::CurlTransport(HttpClientOptions options) : options_(options) {}

HttpResponse CurlTransport::send(const HttpRequest& request) {
  CurlExchange exchange(request, options_);
  CURL* handle = exchange.open();
  return exchange.finish(handle ? curl_easy_perform(handle) : CURLE_FAILED_INIT);
}

namespace {

// What the driver's thread leaves for the waiting coroutine, in the coroutine's own frame.
struct Outcome {
  std::optional<HttpResponse> response;
  std::exception_ptr error;
};

// Resumes the waiting coroutine from the driver's thread. The handler is posted to its own
// executor, which is kept from running out of work until then.
template <class Handler>
class Resumption {
 public:
  explicit Resumption(Handler handler)
      : executor_(asio::get_associated_executor(handler)),
        work_(asio::prefer(executor_, asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}
  void resume() {
    asio::post(executor_, std::move(handler_));
    work_.reset();  // the last touch of the executor: its owner may destroy it from here on
  }

 private:
  using Executor = asio::associated_executor_t<Handler>;
  Executor executor_;
  std::optional<decltype(asio::prefer(std::declval<Executor>(), asio::execution::outstanding_work.tracked))> work_;
  Handler handler_;
};

}  // namespace

boost::asio::awaitable<HttpResponse> CurlTransport::send_async(HttpRequest request) {
  auto exchange = std::make_shared<CurlExchange>(std::move(request), options_);
  Outcome outcome;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&exchange, &outcome](auto handler) {
        auto resumption = std::make_shared<Resumption<decltype(handler)>>(std::move(handler));
        // The handle is set up on the driver's thread: the caller's loop only hands the request over.
        TransferDriver::Open open = [exchange = exchange.get()] { return exchange->open(); };
        TransferDriver::Done done = [exchange = std::move(exchange), resumption,
                                     out = &outcome](CURLcode rc) {
          try {
            out->response.emplace(exchange->finish(rc));
          } catch (...) {
            out->error = std::current_exception();
          }
          // The frame holding `*out` may be gone once this returns: it is not touched again.
          resumption->resume();
        };
        transfer_driver().start(std::move(open), std::move(done));
      },
      asio::use_awaitable);
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.response);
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

bool is_public_address(const core::url::IpBytes& address) {
  return core::url::is_globally_reachable(address) && !core::url::is_multicast(address);
}

bool public_connections_only(const ConnectTarget& target) { return is_public_address(target.address); }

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
