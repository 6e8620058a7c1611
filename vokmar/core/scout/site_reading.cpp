// The reading of a batch's sites: a fixed number of readers take the sites in batch order, so
// that sites start in order of discovery and no more than `concurrency` are in reading at once,
// however large the batch.
#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "vokmar/core/cancellation.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/cache_use.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/engine_constants.h"
#include "vokmar/core/scout/extract.h"
#include "vokmar/core/scout/run_state.h"
#include "vokmar/core/scout/stop_rule.h"

namespace vokmar::core::scout {

namespace asio = boost::asio;

namespace {

// Whether the coroutine reading this has been asked to end (the run is being cancelled).
asio::awaitable<bool> cancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

void rethrow_cancellation(const std::exception_ptr& failure) {
  if (is_cancellation(failure)) std::rethrow_exception(failure);
}

}  // namespace

// The readers of a batch share next and outcomes, which live in the caller's frame, so the caller
// must not end before they do.
asio::awaitable<void> _ScoutRun::read_sites(std::span<const CandidateCompany> batch, std::size_t& next,
                                            std::vector<std::exception_ptr>& outcomes) {
  while (next < batch.size()) {
    if (co_await cancelled()) co_return;
    // cancelled() waits for no event, so the size check above still holds as long as the executor
    // runs one reader at a time. With 12 sites and 3 readers, indexes 0, 1 and 2 go first and
    // whichever reader is free next takes 3.
    const std::size_t i = next++;
    try {
      auto site = _process_company(batch[i]);
      co_await std::move(site);
    } catch (...) {
      // Kept under the site's own index, cancellation included, so a failed site does not end its
      // reader and keeps its place in the log.
      outcomes[i] = std::current_exception();
    }
  }
}

asio::awaitable<void> _ScoutRun::_extract_batch(std::span<const CandidateCompany> batch) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<std::exception_ptr> outcomes(batch.size());
  std::size_t next = 0;
  // A concurrency of 0 or -2 still gives one reader, 6 on a batch of 4 gives four, and an empty
  // batch gives none.
  const std::size_t n_readers = std::min(static_cast<std::size_t>(std::max(1, params.concurrency)), batch.size());
  using Reader = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<void>>(), asio::deferred));
  // The operations are deferred: no reader runs until the group below is awaited.
  std::vector<Reader> readers;
  readers.reserve(n_readers);
  for (std::size_t r = 0; r < n_readers; ++r)
    readers.push_back(asio::co_spawn(executor, read_sites(batch, next, outcomes), asio::deferred));
  if (!readers.empty()) {
    // Waiting for all, even after one has failed, keeps next and outcomes alive for the readers
    // still at work.
    auto all = asio::experimental::make_parallel_group(std::move(readers))
                   .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    auto [order, errors] = co_await std::move(all);
    // Site failures are already in outcomes, so an error here is a reader's own. A cancellation is
    // passed over so that the failed sites are still logged before it is raised below.
    for (const std::exception_ptr& e : errors)
      if (e && !is_cancellation(e)) std::rethrow_exception(e);
  }
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (outcomes[i]) log::error("scout.extract.task_failed", {{"domain", batch[i].domain}});
  // This coroutine's own state decides, not the stored failures: a fetcher that ends with
  // operation_aborted by itself fails one site, not the run.
  if (co_await cancelled()) throw boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<void> _ScoutRun::_process_company(const CandidateCompany& company) {
  // A site skipped here gets no callback, count or report, so companies_done stays below the total
  // after a stop.
  if (stopped() || _target_reached()) co_return;

  auto lookup = _cache_get(ports.domain_cache.get(), company);
  const std::optional<DomainCacheEntry> entry = co_await std::move(lookup);
  // An entry with contacts counts as a hit too, though its site is still downloaded, with the
  // entry's URLs passed on as known.
  if (entry) ++cache_hits;

  std::vector<ExtractedContact> extracted;
  if (entry && !entry->had_contacts()) {
    log::info("scout.extract.cache_skip_empty", {{"domain", company.domain}});
  } else {
    std::vector<FetchedPage> pages;
    std::exception_ptr failure;
    try {
      // A stop of the run ends the visit after the request in flight, whatever its answer; what
      // was read is still used.
      FetchOptions options{
          .known_urls = entry ? entry->page_urls() : std::vector<std::string>{},
          .should_stop = _should_stop_for(company, people_mode ? _EARLY_STOP_PERSONAL_PEOPLE_MODE : _EARLY_STOP_PERSONAL),
          .stop_requested = [this] { return stopped(); }};
      auto download = ports.fetcher->fetch_pages(company.url, params.max_pages_per_site, std::move(options));
      pages = co_await std::move(download);
      extracted = extract_contacts(pages, company);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A cancellation leaves here, before the callback and the counts. After another failure the
      // site goes on as one read without contacts.
      rethrow_cancellation(failure);
      log::warning("scout.extract.site_failed", {{"domain", company.domain}});
      extracted.clear();
    } else if (std::any_of(pages.begin(), pages.end(), _is_usable_page)) {
      // Pages without contacts are stored too, as an entry that makes a later reading skip the
      // download. With no usable page nothing is stored, so a site answering 404 is not remembered
      // as empty.
      auto store = _cache_put(ports.domain_cache.get(), company, pages, !extracted.empty());
      co_await std::move(store);
    } else {
      log::info("scout.extract.no_pages", {{"domain", company.domain}});
    }
  }

  std::optional<bool> counted;
  if (ports.on_company_done) {
    std::exception_ptr failure;
    try {
      auto verdict = ports.on_company_done(company, extracted);
      counted = co_await std::move(verdict);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      rethrow_cancellation(failure);
      log::warning("scout.extract.callback_error", {{"domain", company.domain}});
      counted.reset();
    }
  }

  // From here to the report nothing suspends: the report includes this site, and no other
  // reader sees the counts half updated.
  contacts.insert(contacts.end(), extracted.begin(), extracted.end());
  if (!counted)
    counted = std::any_of(extracted.begin(), extracted.end(),
                          [](const ExtractedContact& c) { return c.email_kind == "personal"; });
  // A false verdict keeps the site out even if it has a personal address, and a true one counts it
  // without any.
  if (*counted) people_domains.insert(registrable_domain(company.domain));
  ++companies_done;
  // If the progress sink throws, the contacts and counts are already recorded and the site is
  // merely logged as failed.
  report("extract", "Analizzato " + company.domain, companies_done, static_cast<int>(companies_seen.size()),
         static_cast<int>(contacts.size()), _people_found());
}

}  // namespace vokmar::core::scout
