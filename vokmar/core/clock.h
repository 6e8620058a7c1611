#pragma once
// The one clock of the process. Every reading of the current time that the system acts on
// (stored instants, record defaults, windows, expiries, caches, rate limits, schedules, log
// timestamps) is now_utc() of time.h, which reads this clock. In production it is the system
// clock; a test may fix it at an instant and move it forward, for the whole process, instead of
// waiting for time to pass. Reading it costs one relaxed atomic load over the system clock.
//
// Timeouts of sockets and waits of threads are durations measured on the monotonic clock by the
// I/O layer; they do not read this clock.

#include <chrono>

#include "vokmar/core/time.h"

namespace vokmar::core {

// Fixes the clock at `at` while it lives, then gives the system clock back. One at a time.
class FixedClock {
 public:
  explicit FixedClock(Instant at);
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  ~FixedClock();

  // Moves the clock forward (or back, for a negative step).
  void advance(Micros by);
  Instant now() const;
};

}  // namespace vokmar::core
