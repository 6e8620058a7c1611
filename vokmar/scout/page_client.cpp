/*
 * Carries the scout's page requests over the libcurl transport. The client options are translated
 * once, when a client is built, and each get then turns a page request into an HTTP request,
 * awaits the transport and reshapes the response. A client made by for_visit has the same options
 * but a fresh connection cache, so connections are reused within a visit and not between visits.
 */
#include "vokmar/scout/page_client.h"

#include <utility>

#include "vokmar/net/async_http.h"

namespace vokmar::scout {

namespace asio = boost::asio;

net::HttpClientOptions page_client_http_options(const PageClientOptions& options) {
  net::HttpClientOptions http = net::options_with_timeout(options.timeout_seconds);
  http.total_timeout = options.deadline;
  http.accept_encoding = "gzip, deflate";
  http.no_proxy = true;
  http.allow_connection = options.allow_connection;
  http.connect_to = options.connect_to;
  http.resolve = options.resolve;
  http.ca_file = options.ca_file;
  return http;
}

net::HttpRequest page_http_request(const core::scout::PageRequest& request) {
  net::HttpRequest http;
  http.method = "GET";
  http.url = request.url;
  http.headers = {{"User-Agent", request.user_agent}};
  http.follow_redirects = true;
  // Going past this limit is a transport failure, which get reports as a PageRequestError.
  http.max_redirects = MAX_REDIRECTS;
  http.keep_body_bytes = request.max_bytes;
  return http;
}

namespace {

net::HttpClientOptions with_cache(net::HttpClientOptions options, std::shared_ptr<net::ConnectionCache> cache) {
  options.connection_cache = std::move(cache);
  return options;
}

}  // namespace

CurlPageClient::CurlPageClient(PageClientOptions options)
    : options_(std::move(options)),
      transport_(std::make_shared<net::CurlTransport>(page_client_http_options(options_))) {}

CurlPageClient::CurlPageClient(const PageClientOptions& options, std::shared_ptr<net::ConnectionCache> cache)
    : options_(options),
      transport_(std::make_shared<net::CurlTransport>(with_cache(page_client_http_options(options_), std::move(cache)))) {}

std::shared_ptr<core::scout::PageClient> CurlPageClient::for_visit() {
  return std::make_shared<CurlPageClient>(options_, std::make_shared<net::ConnectionCache>());
}

// Only transport failures become exceptions. An answer with an error status such as 404 is
// returned like any other, and the caller judges its status.
asio::awaitable<core::scout::PageAnswer> CurlPageClient::get(core::scout::PageRequest request) {
  net::HttpResponse response;
  try {
    auto exchange = net::async_send(transport_, page_http_request(request));
    response = co_await std::move(exchange);
  } catch (const net::HttpTransportError& e) {
    throw core::scout::PageRequestError(e.what());
  }
  core::scout::PageAnswer answer;
  answer.status = static_cast<int>(response.status);
  answer.url = std::move(response.effective_url);
  answer.content_type = response.header("Content-Type");
  answer.body = std::move(response.body);
  co_return answer;
}

}  // namespace vokmar::scout
