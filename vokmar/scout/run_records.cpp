/*
 * Keeps scout rows in step with what happened to their runs and turns a run's error into text for
 * the operator. A row goes from queued to running and is then closed with its outcome; a start
 * that fails closes the row directly and then publishes the error event. Functions that take a
 * session join the caller's unit of work, the others open their own. The domain scan and the purge
 * share one expiry rule, expires_at strictly before now, and must change together.
 */
#include "vokmar/scout/run_records.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "vokmar/account/errors.h"
#include "vokmar/core/ingestion/email_domains.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/contact_keys.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/text/text.h"
#include "vokmar/models/record.h"
#include "vokmar/models/scout.h"
#include "vokmar/net/http_client.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/scout/run_events.h"

namespace vokmar::scout {

namespace asio = boost::asio;
namespace log = core::log;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text with the query and fragment of every http(s) address in it left out: an address's
// query can carry a key, and the text is stored, published and logged.
std::string without_url_queries(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // npos is the largest size_t, so min gives the nearer address, and npos only when neither
    // scheme is left.
    std::size_t at = std::min(text.find("http://", i), text.find("https://", i));
    if (at == std::string::npos) break;
    std::size_t end = at;
    while (end < text.size() && !is_blank(text[end])) ++end;
    const std::size_t cut = text.find_first_of("?#", at);
    out.append(text, i, (cut < end ? cut : end) - i);
    i = end;
  }
  out.append(text, std::min(i, text.size()), std::string::npos);
  return out;
}

}  // namespace

std::string friendly_run_error(const std::exception_ptr& error) {
  std::string text;
  try {
    // Rethrowing lets the handlers sort the error by type, the specific ones ahead of the general
    // one. The pointer must not be null. A thrown value that is no std::exception leaves the text
    // empty.
    std::rethrow_exception(error);
  } catch (const account::RateLimitedError&) {
    // The search client's exhausted quota: a rate limit whatever its wording.
    return RATE_LIMITED_RUN_ERROR;
  } catch (const net::HttpStatusError& e) {
    text = e.what();
    text += " " + e.body();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  // Runs before the addresses are cut, and over the HTTP body too, so a 429 or "rate" anywhere in
  // the full text counts.
  if (text.find("429") != std::string::npos || core::text::lower(text).find("rate") != std::string::npos)
    return RATE_LIMITED_RUN_ERROR;
  return without_url_queries(text);
}

void mark_run_running(const std::string& run_id) {
  db::session_scope([&](db::Session& s) {
    auto run = s.get<models::ScoutRun>(run_id);
    // Without the status check a row already closed would be opened again.
    if (!run || run->status != "queued") return;
    run->status = "running";
    s.update(*run);
  });
}

void close_run(const std::string& run_id, const RunOutcome& outcome) {
  const auto now = models::now();
  const bool found = db::session_scope([&](db::Session& s) {
    auto run = s.get<models::ScoutRun>(run_id);
    if (!run) return false;
    run->status = outcome.status;
    run->error = outcome.error;
    run->finished_at = now;
    run->companies_found = outcome.companies_found;
    run->contacts_found = outcome.contacts_found;
    s.update(*run);
    return true;
  });
  if (!found) {
    log::warning("scout.run.close_missing_row", {{"run_id", run_id}});
    return;
  }
  log::info("scout.run.closed", {{"run_id", run_id},
                                 {"status", outcome.status},
                                 {"companies_found", outcome.companies_found},
                                 {"contacts_found", outcome.contacts_found}});
}

std::int64_t sweep_deleted_run(const std::string& run_id) {
  const std::int64_t deleted = db::session_scope(
      [&](db::Session& s) { return s.execute("DELETE FROM scout_contact WHERE run_id = ?", run_id); });
  if (deleted > 0) log::info("scout.run.deleted_sweep", {{"run_id", run_id}, {"contacts_deleted", deleted}});
  return deleted;
}

std::int64_t mark_interrupted_scout_runs(db::Session& session) {
  const auto now = models::now();
  auto open = session.select<models::ScoutRun>("WHERE status IN ('running', 'queued')");
  for (auto& run : open) {
    run.status = "failed";
    run.error = std::string(INTERRUPTED_BY_RESTART_ERROR);
    run.finished_at = now;
    // The contacts it stored before the process ended stay, and are counted; so are the companies
    // they come from, the least the run read (how many more gave nothing died with the process).
    const auto stored = session.rows<std::string, std::string>(
        "SELECT website, company_name FROM scout_contact WHERE run_id = ?", run.id);
    // Contacts sharing a company key count once: three contacts from two companies give
    // contacts_found 3 and companies_found 2.
    std::set<std::string> companies;
    for (const auto& [website, company_name] : stored) companies.insert(core::scout::company_key_for(website, company_name));
    run.contacts_found = static_cast<std::int64_t>(stored.size());
    run.companies_found = static_cast<std::int64_t>(companies.size());
    session.update(run);
  }
  auto count = static_cast<std::int64_t>(open.size());
  if (count > 0) log::warning("scout.startup.marked_interrupted", {{"count", count}});
  return count;
}

std::int64_t purge_expired_scout_runs(db::Session& session) {
  const core::Instant now = core::now_utc();
  auto with_expiry = session.select<models::ScoutRun>("WHERE expires_at IS NOT NULL");
  std::int64_t runs_deleted = 0;
  std::int64_t contacts_deleted = 0;
  for (const auto& run : with_expiry) {
    // Stored instants come back without a zone: compare them as UTC, in memory.
    if (!(core::ensure_utc(*run.expires_at).instant() < now)) continue;
    // The contacts go before their run row, in the same unit of work, so a run is not left half
    // purged if the caller's work is rolled back.
    contacts_deleted += session.execute("DELETE FROM scout_contact WHERE run_id = ?", run.id);
    session.remove(run);
    ++runs_deleted;
  }
  if (runs_deleted > 0)
    log::info("scout.retention.purged",
              {{"runs_deleted", runs_deleted}, {"contacts_deleted", contacts_deleted}});
  return runs_deleted;
}

std::set<std::string> known_domains(db::Session& s) {
  const core::Instant now = core::now_utc();
  // Candidates are gathered unfiltered; empty and provider domains from both sources are dropped
  // in one pass at the end.
  std::set<std::string> found;
  for (const auto& email : s.column<std::string>("SELECT email FROM prospect"))
    found.insert(core::scout::domain_of_email(email));
  std::vector<std::string> live;
  for (const auto& [id, expires] :
       s.rows<std::string, std::optional<core::DateTime>>("SELECT id, expires_at FROM scout_run WHERE dry_run = 0"))
    // The exact complement of the retention purge: live at or after now.
    if (!expires || !(core::ensure_utc(*expires).instant() < now)) live.push_back(id);
  if (!live.empty()) {
    s.for_each_row_in(
        "SELECT email, website FROM scout_contact", "run_id", live,
        [&](sqlite3_stmt* st) {
          // SQLite gives a null pointer for a NULL column, from which a std::string must not be
          // built; it becomes an empty string.
          auto text = [st](int i) {
            const auto* p = sqlite3_column_text(st, i);
            return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
          };
          found.insert(core::scout::domain_of_email(text(0)));
          found.insert(core::scout::domain_of_url(text(1)));
        });
  }
  std::set<std::string> out;
  for (const auto& d : found)
    if (!d.empty() && !core::ingestion::email_domains::is_provider_domain(d)) out.insert(d);
  log::info("scout.exclude_known.ready", {{"n_domains", static_cast<std::int64_t>(out.size())}});
  return out;
}

std::set<std::string> load_known_domains() {
  return db::read_scope([](db::Session& s) { return known_domains(s); });
}

namespace {

void close_start_failed(const std::string& run_id, const std::string& message) {
  // Nothing may escape: the caller publishes the error event next, and a throw would skip it.
  try {
    close_run(run_id, RunOutcome{.status = "failed", .error = message});
  } catch (...) {
    log::exception("scout.run.start_failed_close_error", {{"run_id", run_id}});
  }
}

asio::awaitable<void> close_and_notify(std::string run_id, std::string message) {
  // The lambda refers to run_id and message in the coroutine's own frame, which lasts through the
  // wait.
  auto close = runtime::run_blocking([&] { close_start_failed(run_id, message); });
  co_await std::move(close);
  // Back on the loop and after the close was tried, so a client that reacts to the event finds the
  // row closed, unless the close failed or there was no row.
  publish_scout_event(run_id, error_event(message));
}

}  // namespace

void on_start_failed(const std::string& run_id, const std::string& error_text, asio::any_io_executor loop) {
  std::string message = START_FAILED_PREFIX + error_text;
  if (loop) {
    // The strings go by value because this call returns before the coroutine ends, when the
    // caller's references may be gone.
    asio::co_spawn(loop, close_and_notify(run_id, std::move(message)), asio::detached);
    return;
  }
  // With no loop the close blocks this thread, and the event still follows it.
  close_start_failed(run_id, message);
  publish_scout_event(run_id, error_event(message));
}

}  // namespace vokmar::scout
