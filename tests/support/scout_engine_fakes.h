#pragma once
// In-memory ports of the scout engine for tests: a page fetcher answering from scripted sites
// (pages, a delay, a failure) that applies the run's stop and the stop predicate page by page as
// the network fetcher does and records how many sites it is reading at once; a domain cache that records its calls
// and can fail; and the pages and search results of made-up company sites.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tests/support/fake_web_search.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "vokmar/core/research/search.h"
#include "vokmar/core/scout/cache.h"
#include "vokmar/core/scout/engine.h"
#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {
inline void PrintTo(const ScoutProgress& p, std::ostream* os) {
  *os << "{" << p.stage << ", \"" << p.message << "\", " << p.companies_done << ", " << p.companies_total << ", "
      << p.contacts_found << ", " << p.people_found << "}";
}
}  // namespace vokmar::core::scout

namespace vokmar::testing {

class ScriptedFetcher final : public core::scout::PageFetcher {
 public:
  struct Site {
    std::vector<core::scout::FetchedPage> pages;
    std::chrono::milliseconds delay{2};  // spent before the first page
    std::function<void()> fail;          // thrown from after the delay
  };
  struct Call {
    std::string base_url;
    int max_pages = 0;
    std::vector<std::string> known_urls;
    std::size_t returned = 0;  // pages handed back
  };

  std::map<std::string, Site> sites;  // by base address; any other site has no page
  std::vector<Call> calls;            // in order of start
  std::vector<std::string> finished;  // base addresses in order of completion
  int max_in_reading = 0;
  // Called as a site's reading starts, with its base address.
  std::function<void(const std::string&)> on_start;

  boost::asio::awaitable<std::vector<core::scout::FetchedPage>> fetch_pages(std::string base_url, int max_pages,
                                                                      core::scout::FetchOptions options) override {
    const std::size_t index = calls.size();
    calls.push_back({base_url, max_pages, options.known_urls, 0});
    if (++in_reading_ > max_in_reading) max_in_reading = in_reading_;
    if (on_start) on_start(base_url);
    const Site site = sites.count(base_url) ? sites.at(base_url) : Site{};
    struct Leave {
      int& n;
      ~Leave() { --n; }
    } leave{in_reading_};
    auto wait = core::research::sleep_on_timer_for(site.delay);
    co_await std::move(wait);
    if (site.fail) site.fail();
    std::vector<core::scout::FetchedPage> read;
    for (const auto& page : site.pages) {
      if (static_cast<int>(read.size()) >= max_pages) break;
      // The first page's request was in flight during the delay; the run's stop is tested before
      // every later one.
      if (!read.empty() && options.stop_requested && options.stop_requested()) break;
      read.push_back(page);
      if (options.should_stop && options.should_stop(read)) break;
    }
    calls[index].returned = read.size();
    finished.push_back(base_url);
    co_return read;
  }

 private:
  int in_reading_ = 0;
};

// An in-memory cache that records its calls; `fail_get` / `fail_put` make the calls raise.
class RecordingCache final : public core::scout::DomainCachePort {
 public:
  core::scout::InMemoryDomainCache inner;
  std::vector<std::string> gets;
  std::vector<core::scout::DomainCacheEntry> puts;
  bool fail_get = false;
  bool fail_put = false;

  boost::asio::awaitable<std::optional<core::scout::DomainCacheEntry>> get(std::string domain) override {
    gets.push_back(domain);
    if (fail_get) throw std::runtime_error("database is locked");
    co_return co_await inner.get(std::move(domain));
  }
  boost::asio::awaitable<void> put(core::scout::DomainCacheEntry entry) override {
    puts.push_back(entry);
    if (fail_put) throw std::runtime_error("disk I/O error");
    co_await inner.put(std::move(entry));
  }
};

// The base address of made-up company `i`: https://ditta<i>.it
inline std::string ditta_url(int i) { return "https://ditta" + std::to_string(i) + ".it"; }
inline std::string ditta_domain(int i) { return "ditta" + std::to_string(i) + ".it"; }

// Search results on the made-up companies from..to, inclusive.
inline std::vector<core::research::SearchResult> ditta_results(int from, int to) {
  std::vector<core::research::SearchResult> out;
  for (int i = from; i <= to; ++i)
    out.push_back({"Ditta " + std::to_string(i) + " | Home", "", ditta_url(i) + "/"});
  return out;
}

// A page of company `i` with the given mailto links: each entry is a local part, with the name
// and role printed beside it when given ("mario.rossi", "Mario Rossi — Titolare").
inline core::scout::FetchedPage ditta_page(int i, const std::string& path,
                                     const std::vector<std::pair<std::string, std::string>>& mailboxes,
                                     int status = 200) {
  std::string html = "<html><body><h1>Ditta " + std::to_string(i) + "</h1>";
  for (const auto& [local, beside] : mailboxes)
    html += "<p>" + beside + " <a href=\"mailto:" + local + "@" + ditta_domain(i) + "\">scrivi</a></p>";
  html += "</body></html>";
  return {ditta_url(i) + path, status, std::move(html)};
}

// One scout run over in-memory ports: the fake search, a scripted model (one answer per round;
// `{"queries": []}` once the script is used up), the scripted fetcher, an optional cache and
// callback; it records the prompts, the progress reports and the log events.
struct ScoutEngineRun {
  core::scout::ScoutParams params;
  std::shared_ptr<FakeWebSearch> search = std::make_shared<FakeWebSearch>();
  std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
  std::shared_ptr<core::scout::StopSignal> stop = std::make_shared<core::scout::StopSignal>();
  std::shared_ptr<core::scout::DomainCachePort> cache;
  core::scout::CompanyDoneCallback on_company_done;
  std::deque<std::string> answers;
  std::function<void()> on_model_call;
  std::function<void(const core::scout::ScoutProgress&)> progress_hook;  // called before recording; may throw
  std::vector<std::string> prompts;
  std::vector<core::scout::ScoutProgress> progress;
  LogCapture logs;

  ScoutEngineRun() { params.query_text = ""; }

  core::scout::ScoutRunPorts ports() {
    return core::scout::ScoutRunPorts{
        .search = search,
        .llm_complete = [this](std::string prompt) -> boost::asio::awaitable<std::string> {
          prompts.push_back(std::move(prompt));
          if (on_model_call) on_model_call();
          std::string answer = R"({"queries": []})";
          if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
          }
          co_return answer;
        },
        .fetcher = fetcher,
        .read_prompt = [](std::string_view) { return std::string("ISTRUZIONI"); },
        .on_progress =
            [this](const core::scout::ScoutProgress& p) {
              if (progress_hook) progress_hook(p);
              progress.push_back(p);
            },
        .stop_event = stop,
        .domain_cache = cache,
        .on_company_done = on_company_done,
    };
  }
  std::vector<core::scout::ExtractedContact> go() { return run_coroutine(core::scout::run_scout_core(params, ports())); }

  // The log events whose name starts with `prefix`, in order.
  std::vector<CapturedEvent> events(const std::string& prefix = "scout.") const {
    std::vector<CapturedEvent> out;
    for (auto& e : logs.events())
      if (e.name().starts_with(prefix)) out.push_back(e);
    return out;
  }
  std::vector<std::string> event_names(const std::string& prefix = "scout.") const {
    std::vector<std::string> out;
    for (const auto& e : events(prefix)) out.push_back(e.name());
    return out;
  }
  // The keys of the one event named `name`, in order, "event" first.
  std::vector<std::string> keys_of(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& e : events(name))
      if (e.name() == name)
        for (const auto& [k, v] : e.event) out.push_back(k);
    return out;
  }
  // An integer field of the last event named `name`; -1 without one.
  std::int64_t field(const std::string& name, const std::string& key) const {
    std::int64_t out = -1;
    for (const auto& e : events(name))
      if (e.name() == name && e.value(key) && e.value(key)->is<std::int64_t>()) out = e.value(key)->as<std::int64_t>();
    return out;
  }
};

}  // namespace vokmar::testing
