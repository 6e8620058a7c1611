#include "vokmar/campaigns/engagement_csv.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "vokmar/campaigns/engagement.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"

namespace vokmar::campaigns {

namespace {

constexpr std::string_view YES = "S\xC3\xAC";
constexpr std::string_view NO = "No";

std::string_view yes_no(bool flag) { return flag ? YES : NO; }

bool is_trigger(char c) {
  switch (c) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

// A spreadsheet reads past leading quotes and blanks before it decides that a cell is a formula:
// the first other character decides here too. Line breaks count as the blanks they become.
bool starts_formula(std::string_view cell) {
  for (const char c : cell) {
    if (c == '"' || c == '\'' || c == ' ' || c == '\n') continue;
    return is_trigger(c);
  }
  return false;
}

}  // namespace

void require_export_campaign(const std::string& campaign_id) {
  db::read_scope([&](db::Session& s) { require_campaign(s, campaign_id); });
}

std::vector<EngagementRow> csv_rows(const std::string& campaign_id) {
  return tracking_prospects(campaign_id, std::nullopt, 1, CSV_MAX_ROWS).items;
}

void append_csv_text_cell(std::string& out, std::string_view value, bool free_text) {
  out.push_back('"');
  if (starts_formula(value)) out.push_back('\'');
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r') {
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else if (c == '\n' || c == ';' || (free_text && c == ',')) {
      out.push_back(' ');
    } else if (c == '"') {
      out.append("\"\"");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string csv_text_cell(std::string_view value, bool free_text) {
  std::string out;
  out.reserve(value.size() + 3);
  append_csv_text_cell(out, value, free_text);
  return out;
}

const date::time_zone* local_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name(tz);
    if (name.starts_with(":")) name.remove_prefix(1);
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
      // Not a zone name (a POSIX rule, a path): the system's zone.
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

std::string csv_stamp(std::string_view iso, const date::time_zone* zone) {
  // The clock reading, then an optional offset "+HH:MM", "-HH:MM" or "Z".
  std::chrono::minutes offset{0};
  std::string_view reading = iso;
  if (reading.ends_with("Z")) {
    reading.remove_suffix(1);
  } else if (reading.size() > 25 || (reading.size() == 25 && reading[19] != '.')) {
    const std::string_view tail = reading.substr(reading.size() - 6);
    if ((tail[0] == '+' || tail[0] == '-') && tail[3] == ':') {
      const auto h = core::text::parse_py_int(tail.substr(1, 2));
      const auto m = core::text::parse_py_int(tail.substr(4, 2));
      if (!h || !m) return {};
      offset = std::chrono::minutes((*h) * 60 + *m) * (tail[0] == '-' ? -1 : 1);
      reading.remove_suffix(6);
    }
  }
  auto parsed = core::parse_stored_instant(reading);
  if (!parsed) return {};
  const auto at = std::chrono::floor<std::chrono::minutes>(parsed->instant() - offset);
  const auto local = date::make_zoned(zone, at).get_local_time();
  // Written by hand: the stream machinery would cost more than the rest of the line.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) return date::format("%d/%m/%Y %H:%M", local);
  const auto minute = std::chrono::duration_cast<std::chrono::minutes>(local - day).count();
  std::string out = "dd/mm/yyyy hh:mm";
  const auto put = [&out](std::size_t at_, long long value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[at_ + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(ymd.day()), 2);
  put(3, static_cast<unsigned>(ymd.month()), 2);
  put(6, year, 4);
  put(11, minute / 60, 2);
  put(14, minute % 60, 2);
  return out;
}

std::string csv_line(const EngagementRow& row, const date::time_zone* zone) {
  std::string line;
  line.reserve(160);
  append_csv_text_cell(line, row.company, true);
  line.push_back(',');
  append_csv_text_cell(line, row.full_name, true);
  line.push_back(',');
  append_csv_text_cell(line, row.email, false);
  line.push_back(',');
  append_csv_text_cell(line, row.category, true);
  line.push_back(',');
  line.append(row.sent_at ? csv_stamp(*row.sent_at, zone) : std::string()).push_back(',');
  line.append(yes_no(row.opened)).push_back(',');
  line.append(yes_no(row.clicked)).push_back(',');
  line.append(yes_no(row.replied)).push_back(',');
  line.append(yes_no(row.opted_out)).push_back(',');
  append_csv_text_cell(line, row.status, false);
  line.push_back('\n');
  return line;
}

std::string csv_disposition(const std::string& campaign_id) {
  return "attachment; filename=vokmar_tracking_" + std::string(core::text::head(campaign_id, 8)) + ".csv";
}

}  // namespace vokmar::campaigns
