/*
 * Decides under a mutex whether a named line may be written, by comparing the second of `now` with
 * the one stored for the name. emit_bounded() asks first and calls emit() only after the lock is
 * released.
 */
#include "vokmar/core/log/line_budget.h"

#include <chrono>

namespace vokmar::core::log {

std::optional<std::int64_t> LineBudget::admit(std::string_view name, Instant now) {
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  std::lock_guard lock(mu_);
  auto it = slots_.find(name);
  if (it == slots_.end()) it = slots_.emplace(std::string(name), Slot{}).first;
  Slot& slot = it->second;
  // `used` tells a new slot from one written in second 0. Calls at 0, 10 and 999 ms give 0, none,
  // none; the call at 1000 ms then returns 2.
  if (slot.used && slot.second == second) {
    ++slot.left_out;
    return std::nullopt;
  }
  const std::int64_t left_out = slot.left_out;
  slot = Slot{.second = second, .left_out = 0, .used = true};
  return left_out;
}

LineBudget& process_line_budget() {
  static LineBudget budget;
  return budget;
}

void emit_bounded(Level level, std::string_view event_name, Event context) noexcept {
  std::optional<std::int64_t> left_out;
  try {
    left_out = process_line_budget().admit(event_name, now_utc());
  } catch (...) {
    return;  // no memory for the slot: the line is left out too
  }
  if (!left_out) return;
  if (*left_out > 0) {
    // If the count cannot be added, the line is still written without it.
    try {
      context.emplace_back(SUPPRESSED_KEY, *left_out);
    } catch (...) {
    }
  }
  emit(level, event_name, std::move(context));
}

}  // namespace vokmar::core::log
