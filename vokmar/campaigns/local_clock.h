#pragma once
// Local clock readings of many instants in one zone: the zone's rules are looked up once per
// period of constant offset (a few per year) instead of once per instant.

#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "vokmar/core/time.h"

namespace vokmar::campaigns {

class LocalClock {
 public:
  explicit LocalClock(const date::time_zone* zone) : zone_(zone) {}

  // The clock reading of `at` in the zone, as time_zone::to_local gives it.
  date::local_time<core::Micros> local(core::Instant at);
  // The calendar date of `at` in the zone.
  date::local_days local_day(core::Instant at) { return date::floor<date::days>(local(at)); }

 private:
  const date::time_zone* zone_;
  std::vector<date::sys_info> periods_;  // the periods met so far (few: instants cluster in time)
};

}  // namespace vokmar::campaigns
