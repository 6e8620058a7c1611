#pragma once
// The model and web-search side of the AI gateway as a scout run reaches it, answered through the
// fake account service's intercept. The model writes one query: "impianti " followed by the first
// token of the prompt that begins with "zz" (a run's mark, taken from its description), and the
// pages of every search name the sites given, `num` a page, in order. The searches of a marked run can
// be held until the test lets them go, or every search answered 429 (with "Retry-After: 0") so
// that the client's retries run out at once.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "tests/support/fake_account_service.h"

namespace vokmar::testing {

class FakeScoutGateway {
 public:
  using Reply = FakeHttpServer::Reply;
  using Request = FakeHttpServer::Request;

  // Site addresses ("http://host/") named on page 1 of every search.
  std::vector<std::string> sites;
  std::atomic<bool> rate_limited{false};
  std::atomic<int> searches{0};
  std::atomic<int> completions{0};

  void install(FakeAccountService& service) {
    service.intercept = [this](const Request& r) { return answer(r); };
  }

  // The searches whose query holds the mark wait until it is released.
  void hold(const std::string& mark) {
    std::lock_guard lock(mu_);
    held_.insert(mark);
  }
  void release(const std::string& mark) {
    {
      std::lock_guard lock(mu_);
      held_.erase(mark);
    }
    cv_.notify_all();
  }
  void release_all() {
    {
      std::lock_guard lock(mu_);
      held_.clear();
    }
    cv_.notify_all();
  }
  // Searches of that mark waiting now.
  int waiting(const std::string& mark) const {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(mark);
    return it == waiting_.end() ? 0 : it->second;
  }
  // Whether a search of that mark is waiting within `timeout`.
  bool wait_until_waiting(const std::string& mark, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      auto it = waiting_.find(mark);
      return it != waiting_.end() && it->second > 0;
    });
  }

  std::optional<Reply> answer(const Request& r) {
    const std::string path = r.path();
    if (path == "/v1/ai/chat/completions") {
      ++completions;
      std::smatch m;
      const std::string query = std::regex_search(r.body, m, std::regex("zz[a-z]+")) ? "impianti " + m.str() : "impianti";
      const std::string content = boost::json::serialize(boost::json::object{{"queries", boost::json::array{query.c_str()}}});
      const boost::json::object message{{"role", "assistant"}, {"content", content}};
      const boost::json::object body{{"choices", boost::json::array{boost::json::object{{"message", message}}}}};
      return FakeHttpServer::json(200, boost::json::serialize(body));
    }
    if (path != "/v1/ai/search") return std::nullopt;
    ++searches;
    std::int64_t page = 1;
    std::int64_t num = 10;
    std::string q;
    boost::system::error_code ec;
    auto parsed = boost::json::parse(r.body, ec);
    if (!ec && parsed.is_object()) {
      const auto& o = parsed.as_object();
      if (o.contains("page")) page = o.at("page").to_number<std::int64_t>();
      if (o.contains("num")) num = o.at("num").to_number<std::int64_t>();
      if (o.contains("q") && o.at("q").is_string()) q = std::string(o.at("q").as_string());
    }
    {
      std::smatch m;
      const std::string mark = std::regex_search(q, m, std::regex("zz[a-z]+")) ? m.str() : "";
      std::unique_lock lock(mu_);
      ++waiting_[mark];
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_.count(mark); });
      --waiting_[mark];
    }
    if (rate_limited) return FakeHttpServer::json(429, R"({"message":"rate limit"})", {{"Retry-After", "0"}});
    boost::json::array organic;
    const auto per_page = static_cast<std::size_t>(std::max<std::int64_t>(0, num));
    const auto first = static_cast<std::size_t>(std::max<std::int64_t>(0, page - 1)) * per_page;
    for (std::size_t i = first; i < sites.size() && i < first + per_page; ++i)
      organic.push_back(boost::json::object{{"title", "Ditta Rossi | Home"}, {"link", sites[i]}, {"snippet", "Impianti"}});
    return FakeHttpServer::json(200, boost::json::serialize(boost::json::object{{"organic", organic}}));
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> held_;
  std::map<std::string, int> waiting_;
};

}  // namespace vokmar::testing
