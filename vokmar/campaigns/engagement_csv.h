#pragma once
// The engagement export: the per-prospect engagement table as a CSV file for a spreadsheet
// program (UTF-8 with a byte-order mark, Italian headings, "Sì"/"No" flags, send times as local
// clock time of this computer). Cells are joined with ","; every text cell is enclosed in double
// quotes (a quote inside doubled), and a text cell that a spreadsheet would read as a formula is
// made plain text by a leading single quote. A spreadsheet set to ";" as separator (the Italian
// default) splits a line at every ";" whatever the quotes say, and a stray quote at the start of
// such a piece can join the lines after it into one cell: text cells carry no ";".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "vokmar/campaigns/engagement_table.h"

namespace vokmar::campaigns {

inline constexpr std::string_view CSV_BOM = "\xEF\xBB\xBF";
inline constexpr std::string_view CSV_HEADER = "Azienda,Nome,Email,Categoria,Inviata,Aperta,Click,Risposta,Opt-out,Stato\n";
// The export reads at most this many rows, the newest sends first.
inline constexpr std::int64_t CSV_MAX_ROWS = 100000;

// The data lines of the export go out in pieces of at least this many bytes (the last one shorter).
inline constexpr std::size_t CSV_PIECE_BYTES = 64 * 1024;

// Before the export answers: CampaignNotFoundError unless the campaign exists.
void require_export_campaign(const std::string& campaign_id);
// The data lines of the export, in pieces: the per-prospect table's rows, newest sends first, at
// most CSV_MAX_ROWS, each written straight into its line (csv_line's bytes), send times in `zone`.
// CampaignNotFoundError.
std::vector<std::string> csv_body(const std::string& campaign_id, const date::time_zone* zone);

// A text cell, enclosed in double quotes with every quote inside doubled: line breaks and ";"
// become one blank each (also commas, when `free_text`), and a value whose first character after any leading
// quotes (double or single) and blanks is "=", "+", "-", "@", a tab or a carriage return gets a
// leading "'" inside the quotes.
std::string csv_text_cell(std::string_view value, bool free_text);
// The same cell appended to `out`.
void append_csv_text_cell(std::string& out, std::string_view value, bool free_text);

// The local time zone of this computer: the zone named by TZ when set and known, else the
// system's zone.
const date::time_zone* local_zone();

// "%d/%m/%Y %H:%M" of an ISO 8601 instant in `zone`; the empty text for an empty or unreadable one.
std::string csv_stamp(std::string_view iso, const date::time_zone* zone);

// One data line with its line feed.
std::string csv_line(const EngagementRow& row, const date::time_zone* zone);

// "attachment; filename=vokmar_tracking_<first 8 characters of the id>.csv"
std::string csv_disposition(const std::string& campaign_id);

}  // namespace vokmar::campaigns
