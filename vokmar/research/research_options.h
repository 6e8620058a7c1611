#pragma once
// The research options of a pipeline run: cross-validation of the facts and the time window of
// the web search, with their defaults from the settings. Immutable; one record serves every
// prospect of a run.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/research/record.h"

namespace vokmar::research {

// The fallback window, wherever a window is missing or unknown.
inline constexpr std::string_view DEFAULT_TIME_WINDOW = "6m";

struct TimeWindow {
  std::string_view key;
  std::optional<std::string_view> tbs;  // Google's time filter; none: no limit
  std::string_view label;               // Italian, shown to the research model
};

// The known windows: "6m", "12m", "5y", "none".
const TimeWindow* find_time_window(std::string_view key);

struct ResearchOptions {
  bool cross_validate;
  std::string time_window;

  // The defaults of the current settings (an unknown window setting gives "6m").
  static ResearchOptions from_settings();
  // The operator's choices over the defaults: a missing flag or a window that is missing or not
  // a known key (keys match exactly) takes the default. Never fails.
  static ResearchOptions resolve(std::optional<bool> cross_validate, std::optional<std::string_view> time_window);

  // Derived from the window; a record holding an unknown window gives the "6m" values.
  std::optional<std::string> tbs() const;
  std::string window_label() const;
  core::research::ResearchOptionsView view() const;

  bool operator==(const ResearchOptions&) const = default;
};

}  // namespace vokmar::research
