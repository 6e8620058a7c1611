#include "vokmar/campaigns/local_clock.h"

namespace vokmar::campaigns {

date::local_time<core::Micros> LocalClock::local(core::Instant at) {
  for (const auto& p : periods_)
    if (p.begin <= at && at < p.end) return date::local_time<core::Micros>{(at + p.offset).time_since_epoch()};
  // Beyond a handful of periods the list is started again, so a lookup stays a short walk.
  if (periods_.size() >= 16) periods_.clear();
  periods_.push_back(zone_->get_info(at));
  return date::local_time<core::Micros>{(at + periods_.back().offset).time_since_epoch()};
}

}  // namespace vokmar::campaigns
