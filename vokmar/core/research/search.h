#pragma once
// What the research needs of web search: the result records and the search port. The search
// client over the network (vokmar/search) implements the port; tests give it fakes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

// g++ 12 reports -Wmismatched-new-delete for Asio's coroutine frames (a false report).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vokmar::core::research {

// One organic result, as the service gave it.
struct SearchResult {
  std::string title;
  std::string snippet;
  std::string url;
  std::int64_t position = 0;
  std::string source = "organic";
  bool operator==(const SearchResult&) const = default;
};

// The answer to one search call.
struct SearchResponse {
  std::string query;                  // as the caller passed it
  std::vector<SearchResult> results;  // in the order of the answer, at most the number asked
  std::string raw;                    // the service's answer body, unchanged ("{}" in mock mode)
};

// One web search: `num` results wanted (1-100), Google's time filter `tbs` (none or empty: no
// filter), 1-based `page`.
class WebSearch {
 public:
  virtual ~WebSearch() = default;
  virtual boost::asio::awaitable<SearchResponse> search(std::string query, std::int64_t num = 5,
                                                        std::optional<std::string> tbs = std::nullopt,
                                                        std::int64_t page = 1) = 0;
};

// How a wait is spent. The default sleeps on a timer of the running executor without blocking
// it; tests pass one that records the waits or shortens them.
using SleepFor = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

boost::asio::awaitable<void> sleep_on_timer_for(std::chrono::milliseconds wait);

// Seconds (possibly fractional, already bounded by the caller) as a whole number of milliseconds.
std::chrono::milliseconds seconds_to_millis(double seconds);

}  // namespace vokmar::core::research
