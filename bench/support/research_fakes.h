// What the research and pipeline benchmarks share: the fakes' answers (five organic search
// results, the model's research tool call), a reply that arrives after a set latency, a log sink
// that drops everything, and the 1 ms ticker that measures how late a loop wakes.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "tests/support/fake_http_server.h"
#include "vokmar/core/log/log.h"

namespace vokmar::bench {

class NullSink final : public core::log::Sink {
 public:
  void write(std::string_view, core::log::Event) override {}
};

// The search service's answer: five organic results.
inline std::string organic_results_body() {
  namespace json = boost::json;
  json::array items;
  for (int i = 1; i <= 5; ++i)
    items.push_back(json::object{{"title", "Risultato " + std::to_string(i)},
                                 {"snippet", "Un estratto del risultato con qualche parola in più."},
                                 {"link", "https://www.example.com/" + std::to_string(i)},
                                 {"position", i}});
  return json::serialize(json::object{{"organic", items}});
}

// A chat completion holding `message` as the assistant's.
inline std::string completion(boost::json::object message) {
  namespace json = boost::json;
  message["role"] = "assistant";
  return json::serialize(json::object{{"choices", json::array{json::object{{"message", std::move(message)}}}}});
}

// The model's answer to a research: one call of the research tool.
inline std::string research_tool_completion() {
  namespace json = boost::json;
  json::object args{{"company_summary", "Azienda manifatturiera di Milano in crescita."},
                    {"relevant_signals", json::array{"assunzioni"}},
                    {"sources", json::array{"https://www.example.com/1"}},
                    {"reliability_score", 70},
                    {"reliability_flags", json::array{}},
                    {"inferred_facts", json::array{json::object{{"field", "work_city"},
                                                                {"value", "Milano"},
                                                                {"confidence", 0.8},
                                                                {"source", "website"}}}}};
  json::object call{{"id", "c"}, {"type", "function"},
                    {"function", {{"name", "save_research"}, {"arguments", json::serialize(args)}}}};
  return completion(json::object{{"tool_calls", json::array{call}}});
}

inline testing::FakeHttpServer::Reply delayed(const std::string& body, std::chrono::milliseconds latency) {
  testing::FakeHttpServer::Reply r = testing::FakeHttpServer::json(200, body);
  r.delay = latency;
  return r;
}

// Ticks every 1 ms on the calling coroutine's loop while `going()` holds, keeping in `worst` the
// longest it woke after its due time.
inline boost::asio::awaitable<void> tick_stalls(std::chrono::steady_clock::duration& worst,
                                                std::function<bool()> going) {
  boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
  while (going()) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    tick.expires_at(due);
    co_await tick.async_wait(boost::asio::use_awaitable);
    worst = std::max(worst, std::chrono::steady_clock::now() - due);
  }
}

}  // namespace vokmar::bench
