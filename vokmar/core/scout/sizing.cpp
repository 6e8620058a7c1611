#include "vokmar/core/scout/sizing.h"

#include <algorithm>
#include <cstdint>

#include "vokmar/core/scout/engine_constants.h"

namespace vokmar::core::scout {

namespace {

// ceil(a / b) for a >= 0 and b > 0, in 64 bits so that no product overflows.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

int clamp_to(std::int64_t value, int low, int high) {
  return static_cast<int>(std::max<std::int64_t>(low, std::min<std::int64_t>(high, value)));
}

}  // namespace

int _results_per_page(int remaining) {
  const std::int64_t m = std::max(remaining, 1);
  return clamp_to(ceil_div(m * _CANDIDATE_OVERSAMPLE_NUM, _CANDIDATE_OVERSAMPLE_DEN), _MIN_RESULTS_PER_QUERY,
                  _SERPER_MAX_NUM);
}

int _queries_wanted(int companies_needed) {
  const std::int64_t m = std::max(companies_needed, 1);
  return clamp_to(ceil_div(m, _COMPANIES_PER_QUERY), _QUERIES_MIN, _QUERIES_MAX);
}

bool _is_people_mode(const ScoutParams& params) { return people_mode(params); }

int _companies_needed(const ScoutParams& params, int people_found, int visited) {
  if (!_is_people_mode(params)) return params.max_companies;
  const std::int64_t missing = std::max<std::int64_t>(std::int64_t{params.target_people} - people_found, 0);
  const std::int64_t room = std::max<std::int64_t>(std::int64_t{params.max_companies} - visited, 0);
  return static_cast<int>(std::max<std::int64_t>(1, std::min(room, missing * _SITES_PER_PERSON)));
}

}  // namespace vokmar::core::scout
