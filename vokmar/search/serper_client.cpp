/*
 * Turns a query into one POST to the search service and its JSON answer into a list of results. A
 * search clamps its numbers, reads the settings, picks the direct or the gateway route, checks the
 * address and only then attaches the key or token. The same request is sent again while the answer
 * is 429 and attempts remain, with the wait taken from the Retry-After header or from the attempt
 * number. The helpers above the client hold no state; what searches share is the default
 * transport, built on first use.
 */
#include "vokmar/search/serper_client.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vokmar/core/llm/gateway_headers.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/net/async_http.h"

namespace vokmar::search {

namespace json = boost::json;
namespace log = core::log;

namespace {

std::shared_ptr<net::HttpTransport> default_transport() {
  // A function static is initialised once even when several threads arrive together, so clients
  // without a transport of their own share this one and its open connections.
  static const auto transport = [] {
    net::HttpClientOptions options = net::options_with_timeout(static_cast<double>(SEARCH_TIMEOUT.count()));
    // A search may be repeated without harm, so calls take the connection a finished call left
    // open instead of connecting (and negotiating TLS) again.
    options.reuse_connections = true;
    return std::make_shared<net::CurlTransport>(options);
  }();
  return transport;
}

std::int64_t query_len(std::string_view query) { return static_cast<std::int64_t>(core::text::length(query)); }

// A missing or null field gives an empty string, and a value that is not a string gives its
// compact JSON text, so the number 12 becomes "12" and does not fail the answer.
std::string text_field(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  if (!v || v->is_null()) return {};
  if (const auto* s = v->if_string()) return std::string(*s);
  return core::text::json::dumps_compact_utf8(*v);
}

// Gives 0 when the position is missing or not a usable number. A fraction is cut towards zero, so
// 3.7 becomes 3.
std::int64_t position_field(const json::object& obj) {
  const json::value* v = obj.if_contains("position");
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  // Values beyond the signed range are capped at its maximum, so the cast cannot turn them
  // negative.
  if (v->is_uint64())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get_uint64(), std::numeric_limits<std::int64_t>::max()));
  // Converting a double outside the int64 range is undefined, so the value must be finite and
  // below 9e18 in size first.
  if (v->is_double() && std::isfinite(v->get_double()) && std::fabs(v->get_double()) < 9e18)
    return static_cast<std::int64_t>(v->get_double());
  return 0;
}

}  // namespace

json::object search_request_body(std::string_view query, std::int64_t num, const std::optional<std::string>& tbs,
                                 std::int64_t page) {
  json::object body;
  body["q"] = query;
  body["num"] = num;
  body["gl"] = "it";
  body["hl"] = "it";
  if (tbs && !tbs->empty()) body["tbs"] = *tbs;
  // The first page is requested by leaving the field out.
  if (page > 1) body["page"] = page;
  return body;
}

std::optional<std::int64_t> parse_retry_after(const std::optional<std::string>& header) {
  if (!header || header->empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : *header) {
    // One character that is not a digit, such as a sign, a space or the letters of an HTTP date,
    // discards the whole value.
    if (c < '0' || c > '9') return std::nullopt;
    // Held at 121, one above the bound, so a long run of digits cannot overflow: "999" goes 9, 99,
    // 121. The extra one lets the check below tell "too large" from exactly 120.
    value = std::min<std::int64_t>(value * 10 + (c - '0'), SEARCH_MAX_ANNOUNCED_SECONDS + 1);
  }
  if (value > SEARCH_MAX_ANNOUNCED_SECONDS) {
    log::warning("search.retry_after_capped", {{"retry_after", SEARCH_MAX_ANNOUNCED_SECONDS}});
    return SEARCH_MAX_ANNOUNCED_SECONDS;
  }
  return value;
}

std::chrono::seconds search_backoff_wait(int attempt, std::optional<std::int64_t> announced) {
  // Without an announcement, attempt 1 waits 2 seconds and attempt 2 waits 4; the clamp keeps the
  // shift in range for other arguments. An announced 7 stays 7, an announced 30 becomes 10, and an
  // announced 0 means no wait.
  const std::int64_t wait = announced ? *announced : (std::int64_t{1} << std::clamp(attempt, 0, 8));
  return std::chrono::seconds(std::min(wait, SEARCH_MAX_BACKOFF_SECONDS));
}

std::vector<SearchResult> parse_organic_results(std::string_view body) {
  boost::system::error_code ec;
  const json::value parsed = json::parse(body, ec);
  if (ec) throw SearchResponseError("la risposta del servizio di ricerca non è JSON valido");
  const auto* top = parsed.if_object();
  if (!top) throw SearchResponseError("la risposta del servizio di ricerca non è un oggetto JSON");
  std::vector<SearchResult> results;
  const json::value* organic = top->if_contains("organic");
  // An object without the list is a valid answer with no results, unlike a list of the wrong type.
  if (!organic) return results;
  const auto* items = organic->if_array();
  if (!items) throw SearchResponseError("la risposta del servizio di ricerca ha un elenco di risultati non valido");
  results.reserve(items->size());
  for (const auto& item : *items) {
    const auto* obj = item.if_object();
    // One bad element rejects the whole answer, so callers don't get a partial list.
    if (!obj) throw SearchResponseError("la risposta del servizio di ricerca ha un risultato non valido");
    results.push_back(SearchResult{text_field(*obj, "title"), text_field(*obj, "snippet"), text_field(*obj, "link"),
                                   position_field(*obj), "organic"});
  }
  return results;
}

// Strips all trailing slashes, so a base ending in two of them still joins the path with one. An
// empty base gives just the path.
std::string gateway_search_url(std::string_view cloud_base_url) {
  while (!cloud_base_url.empty() && cloud_base_url.back() == '/') cloud_base_url.remove_suffix(1);
  return std::string(cloud_base_url) + std::string(GATEWAY_SEARCH_PATH);
}

SerperClient::SerperClient(SettingsProvider settings_provider, TokenProvider token_provider,
                           RateLimitErrorFactory rate_limit_error, SerperClientOptions options)
    : settings_provider_(std::move(settings_provider)),
      token_provider_(std::move(token_provider)),
      rate_limit_error_(std::move(rate_limit_error)),
      options_(std::move(options)) {}

// The parameters are taken by value because the coroutine suspends and would outlive references to
// a caller's temporaries.
boost::asio::awaitable<SearchResponse> SerperClient::search(std::string query, std::int64_t num,
                                                            std::optional<std::string> tbs, std::int64_t page) {
  // Clamped before use, so the request and the cut at the end work with the same number: 0 becomes
  // 1 and 250 becomes 100.
  num = std::clamp<std::int64_t>(num, 1, SERPER_MAX_NUM);
  page = std::max<std::int64_t>(1, page);

  // Answers before the settings, the token or the network are touched. Pages after the first are
  // empty, so a caller that pages through results comes to an end.
  if (options_.mock) {
    log::info("search.mock", {{"query_len", query_len(query)}, {"tbs", tbs.value_or("")}, {"page", page}});
    SearchResponse response{query, {}, "{}"};
    if (page == 1)
      response.results.push_back(SearchResult{"Mock result per: " + query,
                                              "Risultato mock per testing. Azienda che offre servizi B2B.",
                                              std::string(MOCK_RESULT_URL), 1, "organic"});
    co_return response;
  }

  // Read once per search, so repeated attempts keep the same route and credentials.
  const SerperSettings settings = settings_provider_();
  net::HttpRequest request;
  request.method = "POST";
  request.body = json::serialize(search_request_body(query, num, tbs, page));
  // A personal key takes precedence over the gateway, and the session token is then not asked for.
  if (!settings.serper_api_key.empty()) {
    request.url = options_.direct_url.empty() ? std::string(SERPER_URL) : options_.direct_url;
    if (!net::is_secure_destination(request.url))
      throw InsecureSearchEndpointError(
          "l'indirizzo del servizio di ricerca deve usare https (http solo verso questo computer)");
    request.headers = {{"X-API-KEY", settings.serper_api_key}, {"Content-Type", "application/json"}};
  } else {
    request.url = gateway_search_url(settings.cloud_base_url);
    // Checked before the token is fetched, so a refused address costs no session verification.
    if (!net::is_secure_destination(request.url))
      throw InsecureSearchEndpointError(
          "l'indirizzo del servizio di ricerca deve usare https (http solo verso questo computer)");
    // The closure owns a copy of the provider, so the worker thread does not reach into this
    // client.
    auto read_token = [provider = token_provider_] { return provider(); };
    std::string token = co_await runtime::run_blocking(std::move(read_token));
    request.headers = {{"Authorization", "Bearer " + token},
                       {"Content-Type", "application/json"},
                       {std::string(core::llm::GATEWAY_PURPOSE_HEADER), std::string(SEARCH_PURPOSE)}};
  }

  const std::shared_ptr<net::HttpTransport> transport = options_.transport ? options_.transport : default_transport();
  net::HttpResponse answer;
  for (int attempt = 1;; ++attempt) {
    auto exchange = net::async_send(transport, request);
    answer = co_await std::move(exchange);
    if (answer.status != 429) break;
    // Parsed before the attempt check because the last answer's wait goes into the failure as
    // well.
    const std::optional<std::int64_t> announced = parse_retry_after(answer.header("Retry-After"));
    // The third 429 ends the search at once, with no wait after it.
    if (attempt >= SEARCH_MAX_ATTEMPTS) std::rethrow_exception(rate_limit_error_(announced));
    log::Value retry_after = announced ? log::Value(*announced) : log::Value(nullptr);
    log::warning("search.rate_limited",
                 {{"query_len", query_len(query)}, {"attempt", attempt}, {"retry_after", std::move(retry_after)}});
    const std::chrono::milliseconds wait = search_backoff_wait(attempt, announced);
    auto pause = options_.sleep ? options_.sleep(wait) : core::research::sleep_on_timer_for(wait);
    co_await std::move(pause);
  }
  // Comes before parsing, so an error page is reported by its status and not as invalid JSON.
  if (answer.status < 200 || answer.status > 299) throw net::HttpStatusError(answer.status, std::move(answer.body));

  std::vector<SearchResult> results = parse_organic_results(answer.body);
  log::info("search.serper.complete", {{"query_len", query_len(query)}, {"n", results.size()}});
  // Cut after the log line, which therefore records how many results arrived. The raw body
  // returned below still holds all of them.
  if (results.size() > static_cast<std::size_t>(num)) results.resize(static_cast<std::size_t>(num));
  // The query is moved only here, since the log lines above still need its length.
  co_return SearchResponse{std::move(query), std::move(results), std::move(answer.body)};
}

}  // namespace vokmar::search
