#include "vokmar/research/research_options.h"

#include <array>

#include "vokmar/config/settings.h"

namespace vokmar::research {

namespace {

constexpr std::array<TimeWindow, 4> TIME_WINDOWS = {{
    {"6m", "qdr:m6", "ultimi 6 mesi"},
    {"12m", "qdr:m12", "ultimi 12 mesi"},
    {"5y", "qdr:y5", "ultimi 5 anni"},
    {"none", std::nullopt, "nessun limite temporale"},
}};

const TimeWindow& window_or_default(std::string_view key) {
  if (const TimeWindow* w = find_time_window(key)) return *w;
  return *find_time_window(DEFAULT_TIME_WINDOW);
}

}  // namespace

const TimeWindow* find_time_window(std::string_view key) {
  for (const auto& w : TIME_WINDOWS)
    if (w.key == key) return &w;
  return nullptr;
}

ResearchOptions ResearchOptions::from_settings() {
  const Settings& s = get_settings();
  return ResearchOptions{s.research_cross_validate, std::string(window_or_default(s.research_time_window).key)};
}

ResearchOptions ResearchOptions::resolve(std::optional<bool> cross_validate,
                                         std::optional<std::string_view> time_window) {
  ResearchOptions options = from_settings();
  if (cross_validate) options.cross_validate = *cross_validate;
  if (time_window && find_time_window(*time_window)) options.time_window = std::string(*time_window);
  return options;
}

std::optional<std::string> ResearchOptions::tbs() const {
  const auto& w = window_or_default(time_window);
  if (!w.tbs) return std::nullopt;
  return std::string(*w.tbs);
}

std::string ResearchOptions::window_label() const { return std::string(window_or_default(time_window).label); }

core::research::ResearchOptionsView ResearchOptions::view() const {
  return core::research::ResearchOptionsView{cross_validate, tbs(), window_label()};
}

}  // namespace vokmar::research
