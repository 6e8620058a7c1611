#pragma once
// The web-search client: Google results as JSON from the search service, directly with the
// operator's personal key or through the maker's AI gateway with the account session's token.
// Everything it needs of the rest of the application comes in through ports at construction;
// it keeps nothing between calls, so one instance serves the whole process.
//
// - A call makes at most three attempts, only while the service answers 429, with short
//   asynchronous waits between them (never a sleeping thread); the third 429 is the failure the
//   rate-limit port makes.
// - Any other status outside 200-299 is a net::HttpStatusError with the answer's status and body.
// - The key and the token go only to https addresses (plain http only to this computer).
// - Queries are never logged, only their length.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/research/search.h"
#include "vokmar/net/http_client.h"

namespace vokmar::search {

using core::research::SearchResponse;
using core::research::SearchResult;

inline constexpr std::string_view SERPER_URL = "https://google.serper.dev/search";
inline constexpr std::int64_t SERPER_MAX_NUM = 100;
inline constexpr std::string_view GATEWAY_SEARCH_PATH = "/v1/ai/search";
inline constexpr std::string_view SEARCH_PURPOSE = "research";
inline constexpr std::string_view MOCK_RESULT_URL = "https://example.com/mock";
inline constexpr int SEARCH_MAX_ATTEMPTS = 3;
inline constexpr std::chrono::seconds SEARCH_TIMEOUT{15};
inline constexpr std::int64_t SEARCH_MAX_BACKOFF_SECONDS = 10;
// A Retry-After beyond this is taken as this many seconds (it travels on in the rate-limit failure).
inline constexpr std::int64_t SEARCH_MAX_ANNOUNCED_SECONDS = 120;

// The two settings the client reads, taken at every call.
struct SerperSettings {
  std::string serper_api_key;  // empty: the gateway route
  std::string cloud_base_url;
};

// The search address may not carry the key or the token (neither https nor this computer).
// Nothing was sent.
VOKMAR_DECLARE_ERROR(InsecureSearchEndpointError, core::ValueError);
// The service's answer is not the JSON the client reads.
VOKMAR_DECLARE_ERROR(SearchResponseError, core::ValueError);

using SettingsProvider = std::function<SerperSettings()>;
// Blocking; always run on a worker thread.
using TokenProvider = std::function<std::string()>;
// The failure raised after the third 429, from the last answer's announced wait (or none).
using RateLimitErrorFactory = std::function<std::exception_ptr(std::optional<std::int64_t>)>;

struct SerperClientOptions {
  bool mock = false;
  // The network layer; none: the shared outgoing client with SEARCH_TIMEOUT for every phase.
  std::shared_ptr<net::HttpTransport> transport;
  // How the waits between attempts are spent; none: a timer of the running executor.
  core::research::SleepFor sleep;
  // The direct route's address (tests point it at a local fake); empty: SERPER_URL.
  std::string direct_url;
};

class SerperClient : public core::research::WebSearch {
 public:
  SerperClient(SettingsProvider settings_provider, TokenProvider token_provider,
               RateLimitErrorFactory rate_limit_error, SerperClientOptions options = {});

  boost::asio::awaitable<SearchResponse> search(std::string query, std::int64_t num = 5,
                                                std::optional<std::string> tbs = std::nullopt,
                                                std::int64_t page = 1) override;

  bool mock() const { return options_.mock; }

 private:
  const SettingsProvider settings_provider_;
  const TokenProvider token_provider_;
  const RateLimitErrorFactory rate_limit_error_;
  const SerperClientOptions options_;
};

// --- the pieces of a call, exposed for tests ---

// {"q", "num", "gl", "hl"[, "tbs"][, "page"]} in this order (num and page already clamped).
boost::json::object search_request_body(std::string_view query, std::int64_t num,
                                        const std::optional<std::string>& tbs, std::int64_t page);

// The announced wait of a Retry-After value: decimal digits only, else none; a value above
// SEARCH_MAX_ANNOUNCED_SECONDS is that bound.
std::optional<std::int64_t> parse_retry_after(const std::optional<std::string>& header);

// The wait after attempt `attempt` (1 or 2) answered 429: the announced seconds, else
// 2^attempt, at most SEARCH_MAX_BACKOFF_SECONDS.
std::chrono::seconds search_backoff_wait(int attempt, std::optional<std::int64_t> announced);

// The results of an answer body ("organic"; missing: none). SearchResponseError when the body is
// not a JSON object, "organic" is not an array or one of its elements is not an object.
std::vector<SearchResult> parse_organic_results(std::string_view body);

// `cloud_base_url` without its trailing "/", then GATEWAY_SEARCH_PATH.
std::string gateway_search_url(std::string_view cloud_base_url);

}  // namespace vokmar::search
