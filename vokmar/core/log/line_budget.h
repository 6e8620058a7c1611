#pragma once
// Lines that anyone on the network can make the process write (the public tracking endpoints)
// would otherwise grow the log without bound under a flood. Such a line is written at most once
// per name and second of the process clock; the next one written carries the number of lines of
// its name left out since the one before.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"

namespace vokmar::core::log {

// Key of the count of left-out lines on the line that is written.
inline constexpr const char* SUPPRESSED_KEY = "suppressed";

class LineBudget {
 public:
  // None when a line of that name was already written in the second of `now` (it is counted);
  // else the lines of that name left out since the last one written. Thread-safe.
  std::optional<std::int64_t> admit(std::string_view name, Instant now);

 private:
  struct Slot {
    std::int64_t second = 0;
    std::int64_t left_out = 0;
    bool used = false;
  };
  std::mutex mu_;
  std::map<std::string, Slot, std::less<>> slots_;
};

// The budget of the process, shared by every bounded line.
LineBudget& process_line_budget();

// emit() within the process budget: the line is written at most once per name and second, with
// SUPPRESSED_KEY set to the number left out before it when there were any.
void emit_bounded(Level level, std::string_view event_name, Event context) noexcept;

}  // namespace vokmar::core::log
