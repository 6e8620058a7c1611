#pragma once
// Deleting a scout run with all its contacts, whatever its state: a queued run leaves the queue
// and never starts; the active run is flagged deleted and stopped first, and its runner sweeps
// what it still stores when it ends; a finished run (or one the registry no longer holds) only
// loses its rows.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vokmar/scout/run_registry.h"

namespace vokmar::scout {

// The run row and its contacts, in one unit of work; the contacts deleted, none without a row.
// Blocks on the database.
std::optional<std::int64_t> delete_run_rows(const std::string& run_id);

// The registry steps on the loop, then the rows on the worker pool. False when the run has no row
// and was not queued (nothing to delete); the registry steps stay in force.
boost::asio::awaitable<bool> delete_scout_run(ScoutRunRegistry& registry, std::string run_id);

}  // namespace vokmar::scout
