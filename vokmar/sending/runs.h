#pragma once
// Durable records of send runs: what survives the process when a run dies with it.

#include <cstdint>

namespace vokmar::sending {

// At application start: every send run still "running" belongs to a dead process and becomes
// "interrupted" (finished now, counters kept). Own unit of work. Returns how many were marked.
std::int64_t mark_interrupted_runs();

}  // namespace vokmar::sending
