#include "vokmar/core/clock.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace vokmar::core {
namespace {

// Microseconds since the epoch of the fixed clock; this value when the system clock is in use.
constexpr std::int64_t SYSTEM_CLOCK = std::numeric_limits<std::int64_t>::min();

std::atomic<std::int64_t> fixed_micros{SYSTEM_CLOCK};

}  // namespace

Instant now_utc() {
  const std::int64_t fixed = fixed_micros.load(std::memory_order_relaxed);
  if (fixed != SYSTEM_CLOCK) [[unlikely]]
    return Instant{Micros{fixed}};
  return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
}

FixedClock::FixedClock(Instant at) {
  std::int64_t expected = SYSTEM_CLOCK;
  if (!fixed_micros.compare_exchange_strong(expected, at.time_since_epoch().count()))
    throw std::logic_error("the clock is already fixed");
}

FixedClock::~FixedClock() { fixed_micros.store(SYSTEM_CLOCK); }

void FixedClock::advance(Micros by) { fixed_micros.fetch_add(by.count()); }

Instant FixedClock::now() const { return Instant{Micros{fixed_micros.load()}}; }

}  // namespace vokmar::core
