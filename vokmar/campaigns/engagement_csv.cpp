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

void append_csv_text_cell(std::string& out, std::string_view value, bool free_text) {
  out.push_back('"');
  if (starts_formula(value)) out.push_back('\'');
  // Runs of ordinary characters are copied whole; only the few that change are looked at alone.
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\r' && c != '\n' && c != ';' && c != '"' && (c != ',' || !free_text)) continue;
    out.append(value.data() + run, i - run);
    if (c == '\r') {
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else if (c == '"') {
      out.append("\"\"");
    } else {
      out.push_back(' ');
    }
    run = i + 1;
  }
  out.append(value.data() + run, value.size() - run);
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

namespace {

// "%d/%m/%Y %H:%M" of a local clock reading, appended to `out`.
void append_stamp(std::string& out, date::local_time<std::chrono::seconds> local) {
  // Written by hand: the stream machinery would cost more than the rest of the line.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    out += date::format("%d/%m/%Y %H:%M", date::floor<std::chrono::minutes>(local));
    return;
  }
  const auto minute = std::chrono::duration_cast<std::chrono::minutes>(local - day).count();
  const std::size_t at = out.size();
  out.append("dd/mm/yyyy hh:mm");
  const auto put = [&out, at](std::size_t from, long long value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
      out[at + from + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(ymd.day()), 2);
  put(3, static_cast<unsigned>(ymd.month()), 2);
  put(6, year, 4);
  put(11, minute / 60, 2);
  put(14, minute % 60, 2);
}

// Send times as local clock readings of one zone. The rows come in time order, so the zone's rule
// around the last one mostly holds for the next and is looked up again only past its end.
class LocalStamps {
 public:
  explicit LocalStamps(const date::time_zone* zone) : zone_(zone) {}

  void append(std::string& out, core::Instant instant) {
    const auto at = std::chrono::floor<std::chrono::minutes>(instant);
    if (!known_ || at < rule_.begin || at >= rule_.end) {
      rule_ = zone_->get_info(at);
      known_ = true;
    }
    append_stamp(out, date::local_time<std::chrono::seconds>{(at + rule_.offset).time_since_epoch()});
  }

 private:
  const date::time_zone* zone_;
  date::sys_info rule_{};
  bool known_ = false;
};

}  // namespace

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
  std::string out;
  LocalStamps(zone).append(out, parsed->instant() - offset);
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

std::vector<std::string> csv_body(const std::string& campaign_id, const date::time_zone* zone) {
  return db::read_scope([&](db::Session& s) {
    // Each prospect's cells are written once: its first four cells with their commas, then its
    // status cell with the line feed, both in `cells`; a row copies them around its own cells.
    struct Cells {
      std::size_t begin = 0, middle = 0, end = 0;
    };
    std::string cells;
    std::vector<Cells> of_slot;
    std::vector<std::string> pieces;
    std::string piece;
    LocalStamps stamps(zone);
    const TableWalk walk{
        .sized =
            [&](std::size_t prospects, std::size_t rows) {
              of_slot.assign(prospects, {});
              cells.reserve(prospects * 128);
              pieces.reserve(rows * 160 / CSV_PIECE_BYTES + 1);
              piece.reserve(CSV_PIECE_BYTES + 1024);
            },
        .prospect =
            [&](std::uint32_t slot, sqlite3_stmt* st) {
              Cells& c = of_slot[slot];
              c.begin = cells.size();
              append_csv_text_cell(cells, column_text(st, 3), true);
              cells.push_back(',');
              append_csv_text_cell(cells, column_text(st, 1), true);
              cells.push_back(',');
              append_csv_text_cell(cells, column_text(st, 2), false);
              cells.push_back(',');
              append_csv_text_cell(cells, column_text(st, 4), true);
              cells.push_back(',');
              c.middle = cells.size();
              append_csv_text_cell(cells, column_text(st, 5), false);
              cells.push_back('\n');
              c.end = cells.size();
            },
        .row =
            [&](const SentRecord& r, std::uint32_t slot, const CampaignSends& sends) {
              const Cells& c = of_slot[slot];
              piece.append(cells, c.begin, c.middle - c.begin);
              if (r.sent_at) stamps.append(piece, r.sent_at->instant());
              piece.push_back(',');
              piece.append(yes_no(sends.got(r, EVENT_OPEN))).push_back(',');
              piece.append(yes_no(sends.got(r, EVENT_CLICK))).push_back(',');
              piece.append(yes_no(sends.got(r, EVENT_REPLIED))).push_back(',');
              piece.append(yes_no(sends.got(r, EVENT_OPT_OUT))).push_back(',');
              piece.append(cells, c.middle, c.end - c.middle);
              if (piece.size() >= CSV_PIECE_BYTES) {
                pieces.push_back(std::move(piece));
                piece = std::string();
                piece.reserve(CSV_PIECE_BYTES + 1024);
              }
            }};
    walk_tracking_prospects(s, campaign_id, std::nullopt, 1, CSV_MAX_ROWS, walk);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
  });
}

std::string csv_disposition(const std::string& campaign_id) {
  return "attachment; filename=vokmar_tracking_" + std::string(core::text::head(campaign_id, 8)) + ".csv";
}

}  // namespace vokmar::campaigns
