/*
 * Remembers, in a database table, which pages of a site were useful and whether the site gave
 * contacts. The awaitable get and put normalise the domain, give up early on an empty key, and
 * hand the blocking work to get_sync and put_sync on the worker pool. Each of those opens its own
 * session, so calls share no state but the table and the time-to-live. Expiry is judged at reading
 * time and leaves the row in place; purge_expired_domain_cache removes old rows inside a session
 * the caller supplies.
 */
#include "vokmar/scout/domain_cache.h"

#include <boost/json.hpp>

#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/models/scout.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::scout {

namespace json = boost::json;
namespace log = core::log;
using core::scout::DomainCacheEntry;

namespace {

// Drops empty addresses but keeps order and duplicates.
std::vector<std::string> usable_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls)
    if (!url.empty()) out.push_back(url);
  return out;
}

}  // namespace

std::vector<std::string> decode_page_urls(std::string_view raw) {
  boost::system::error_code ec;
  // The error_code overload reports bad JSON without throwing, so a damaged row reads as an empty
  // list. Empty text is replaced by "[]" because it is not valid JSON itself.
  json::value parsed = json::parse(raw.empty() ? std::string_view("[]") : raw, ec);
  if (ec || !parsed.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : parsed.as_array())
    if (item.is_string() && !item.as_string().empty()) out.emplace_back(item.as_string());
  return out;
}

bool is_domain_cache_expired(const core::DateTime& fetched_at, std::int64_t ttl_days, core::Instant now) {
  // The comparison is strict: with 30 days, an entry exactly 30 days old still counts, and one a
  // microsecond older does not.
  return core::ensure_utc(fetched_at).instant() < now - std::chrono::days(ttl_days);
}

boost::asio::awaitable<std::optional<DomainCacheEntry>> SqliteDomainCache::get(std::string domain) {
  std::string key = core::scout::normalize_domain(domain);
  if (key.empty()) co_return std::nullopt;
  // Named, not a temporary of the awaited call: the compiler mishandles the destruction of such
  // temporaries in coroutines.
  auto lookup = runtime::run_blocking([this, key = std::move(key)] { return get_sync(key); });
  co_return co_await std::move(lookup);
}

boost::asio::awaitable<void> SqliteDomainCache::put(DomainCacheEntry entry) {
  std::string key = core::scout::normalize_domain(entry.domain());
  if (key.empty()) co_return;
  // The entry is captured by reference, which holds because it is a coroutine parameter: it lives
  // in the frame until the awaited write below has finished.
  auto write = runtime::run_blocking([this, key = std::move(key), &entry] { put_sync(key, entry); });
  co_await std::move(write);
}

std::optional<DomainCacheEntry> SqliteDomainCache::get_sync(const std::string& key) const {
  // With reading switched off, neither a query nor a log event happens.
  if (ttl_days_ <= 0) return std::nullopt;
  const core::Instant now = core::now_utc();
  auto row = db::session_scope([&](db::Session& s) { return s.get<models::ScoutDomainCache>(key); });
  if (!row) {
    log::debug("scout.domain_cache.miss", {{"domain", key}});
    return std::nullopt;
  }
  if (is_domain_cache_expired(row->fetched_at, ttl_days_, now)) {
    log::debug("scout.domain_cache.expired", {{"domain", key}});
    return std::nullopt;
  }
  // A row whose page list cannot be decoded is still a hit, with no pages and its had_contacts
  // flag intact.
  DomainCacheEntry entry(key, decode_page_urls(row->page_urls), row->had_contacts);
  log::debug("scout.domain_cache.hit", {{"domain", key},
                                        {"n_pages", static_cast<std::int64_t>(entry.page_urls().size())},
                                        {"had_contacts", entry.had_contacts()}});
  return entry;
}

void SqliteDomainCache::put_sync(const std::string& key, const DomainCacheEntry& entry) const {
  const std::vector<std::string> urls = usable_urls(entry.page_urls());
  const core::Instant now = core::now_utc();
  // Lookup and write share one session, and every field is overwritten, so nothing of an older
  // entry survives. Whether the row existed decides between insert and update.
  db::session_scope([&](db::Session& s) {
    auto row = s.get<models::ScoutDomainCache>(key);
    const bool fresh = !row;
    if (fresh) row.emplace(models::ScoutDomainCache{.domain = key});
    json::array list;
    for (const auto& url : urls) list.emplace_back(url);
    row->page_urls = json::serialize(list);
    row->had_contacts = entry.had_contacts();
    row->fetched_at = core::utc_datetime(now);
    if (fresh)
      s.insert(*row);
    else
      s.update(*row);
  });
  log::debug("scout.domain_cache.put", {{"domain", key},
                                        {"n_pages", static_cast<std::int64_t>(urls.size())},
                                        {"had_contacts", entry.had_contacts()}});
}

std::int64_t purge_expired_domain_cache(db::Session& session, std::optional<std::int64_t> ttl_days) {
  const std::int64_t days = ttl_days.value_or(get_settings().scout_domain_cache_days);
  // Uses the same strict limit as is_domain_cache_expired, so for an equal number of days it
  // deletes no row that a lookup would still accept.
  const core::Instant cutoff = core::now_utc() - std::chrono::days(days);
  // Stored instants are fixed-width UTC text, so comparing the texts orders them in time.
  std::int64_t deleted = session.execute("DELETE FROM scout_domain_cache WHERE fetched_at < ?",
                                         core::format_stored_instant(cutoff));
  if (deleted != 0) log::info("scout.domain_cache.purged", {{"entries_deleted", deleted}});
  return deleted;
}

}  // namespace vokmar::scout
