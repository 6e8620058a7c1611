#pragma once
// Durable side of scout runs: the run row's status and closing, the sweep of a run deleted while
// it ran, start-up reconciliation of runs a previous process left open, the retention purge, the
// domains already known to the installation, the close of a queued run that could not start,
// and the operator's text for the error that ended a run.
//
// Every operation here does its database work in one unit of work: its own, opened on the
// calling thread (a worker thread: they block), or the caller's. Logs carry ids and counts only.

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "vokmar/db/engine.h"

namespace vokmar::scout {

inline constexpr const char* INTERRUPTED_BY_RESTART_ERROR = "Interrotto dal riavvio dell'applicazione";
inline constexpr const char* RATE_LIMITED_RUN_ERROR =
    "Troppe richieste alle API di ricerca: attendi qualche minuto e riprova.";
inline constexpr const char* START_FAILED_PREFIX = "Avvio del run fallito: ";

// The operator's text for the error that ended a run: its message, with the body of an HTTP
// status error appended; any rate limit (an exhausted quota, "429", "rate" in any case) gives
// RATE_LIMITED_RUN_ERROR. Addresses in the text lose their query and fragment.
std::string friendly_run_error(const std::exception_ptr& error);

// A "queued" row becomes "running"; anything else stays as it is.
void mark_run_running(const std::string& run_id);

struct RunOutcome {
  std::string status;  // "done", "stopped" or "failed"
  std::optional<std::string> error;
  std::int64_t companies_found = 0;
  std::int64_t contacts_found = 0;
};
// Writes the outcome and finished_at over whatever the row held; a missing row (deleted while the
// run went on) is only logged.
void close_run(const std::string& run_id, const RunOutcome& outcome);

// Deletes the contacts a run deleted while active still left behind; returns how many.
std::int64_t sweep_deleted_run(const std::string& run_id);

// Runs "running" or "queued" become "failed" with INTERRUPTED_BY_RESTART_ERROR, finished now;
// their contacts stay, `contacts_found` counts them and `companies_found` the distinct companies
// among them. In the caller's unit of work; returns the rows marked.
std::int64_t mark_interrupted_scout_runs(db::Session& session);

// Deletes every run whose expires_at lies strictly before now, with its contacts. Runs without
// expires_at are kept. In the caller's unit of work; returns the runs deleted.
std::int64_t purge_expired_scout_runs(db::Session& session);

// The canonical domains (not registrable ones) already known: every prospect's address, and the
// addresses and sites of the contacts of live runs that are not dry runs, whatever their status;
// mail-provider domains left out.
std::set<std::string> known_domains(db::Session& session);
// known_domains in a unit of work of its own, on the calling (worker) thread.
std::set<std::string> load_known_domains();

// The start-failed hook: closes the row as failed with START_FAILED_PREFIX + `error_text` on the
// worker pool (a failure is logged), then publishes the "error" event on the run's channel either
// way. With no executor it does both on the calling thread.
void on_start_failed(const std::string& run_id, const std::string& error_text, boost::asio::any_io_executor loop);

}  // namespace vokmar::scout
