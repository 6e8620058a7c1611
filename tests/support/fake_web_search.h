#pragma once
// An in-memory search port for tests: answers each query from a table (or fails it), records
// every call, and can hold its answers until all the calls of a batch have started, to show
// that they run together.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vokmar/core/research/search.h"

namespace vokmar::testing {

class FakeWebSearch final : public core::research::WebSearch {
 public:
  struct Call {
    std::string query;
    std::int64_t num = 0;
    std::optional<std::string> tbs;
    std::int64_t page = 1;
  };

  // Answers by query text; a query not in the table gets no results.
  std::map<std::string, std::vector<core::research::SearchResult>> answers;
  // Answers by query text and page, ahead of `answers` (for paging callers).
  std::map<std::pair<std::string, std::int64_t>, std::vector<core::research::SearchResult>> pages;
  // Queries that fail with the given error.
  std::map<std::string, std::function<void()>> failures;
  // How long a query takes (default 1 ms, which lets the other calls of a batch start).
  std::map<std::string, std::chrono::milliseconds> delays;
  std::vector<Call> calls;
  // The number of calls running at the same time, at most.
  int max_in_flight = 0;

  boost::asio::awaitable<core::research::SearchResponse> search(std::string query, std::int64_t num,
                                                                std::optional<std::string> tbs,
                                                                std::int64_t page) override {
    calls.push_back({query, num, tbs, page});
    ++in_flight_;
    if (in_flight_ > max_in_flight) max_in_flight = in_flight_;
    // Let the other calls of a batch start before this one answers.
    const auto delay = delays.count(query) ? delays.at(query) : std::chrono::milliseconds(1);
    auto yield = core::research::sleep_on_timer_for(delay);
    co_await std::move(yield);
    --in_flight_;
    if (auto f = failures.find(query); f != failures.end()) f->second();
    core::research::SearchResponse response{query, {}, "{}"};
    if (auto p = pages.find({query, page}); p != pages.end())
      response.results = p->second;
    else if (auto a = answers.find(query); a != answers.end())
      response.results = a->second;
    co_return response;
  }

 private:
  int in_flight_ = 0;
};

}  // namespace vokmar::testing
