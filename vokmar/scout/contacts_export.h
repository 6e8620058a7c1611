#pragma once
// The workbook of a run's included contacts, laid out for the prospect import: one sheet, ten
// Italian headers in bold, fixed widths, every cell written as text (a name read on a site that
// begins with "=" stays text, never a formula).

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/time.h"
#include "vokmar/models/scout.h"

namespace vokmar::scout {

inline constexpr std::array<std::string_view, 10> EXPORT_HEADERS = {
    "Nome",     "Email",    "Azienda",     "Ruolo",         "Categoria",
    "Sito web", "Telefono", "Fonte (URL)", "Data raccolta", "Base giuridica"};
inline constexpr std::array<double, 10> EXPORT_COLUMN_WIDTHS = {28, 34, 28, 22, 24, 32, 18, 46, 14, 58};
inline constexpr std::string_view EXPORT_LEGAL_BASIS =
    "Legittimo interesse B2B (art. 6.1.f GDPR) \u2014 dato pubblicato dall'azienda";
inline constexpr std::string_view EXPORT_SHEET_NAME = "Contatti Scout";
inline constexpr std::string_view EXPORT_MEDIA_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// "scout_contatti_YYYY-MM-DD.xlsx" with the UTC date of `at`.
std::string export_file_name(core::Instant at);
// The trimmed role and zone, the non-empty ones joined by " — ".
std::string export_category(std::string_view target_role, std::string_view zone);

// The workbook's bytes: `contacts` (the included ones) sorted by trimmed, lower-cased company
// name then address. The writer needs a file: it works in a private folder made under
// `work_parent` and removed before returning, whatever happens.
std::string build_contacts_workbook(const models::ScoutRun& run, std::vector<models::ScoutContact> contacts,
                                    const std::filesystem::path& work_parent);

// The folder under which exports make their private work folders: <data root>/tmp.
std::filesystem::path export_work_parent();

// Removes the work folders (with their contents) that an export left under `work_parent` when its
// process ended before it could remove them; returns how many. Anything else there stays.
std::size_t remove_leftover_export_folders(const std::filesystem::path& work_parent);

struct RunExport {
  std::string bytes;
  std::string file_name;
  std::size_t contacts_exported = 0;
};
// Reads the run and its included contacts in one unit of work and builds the workbook under the
// data root; none when the run has no row. Blocks.
std::optional<RunExport> export_run(const std::string& run_id);

}  // namespace vokmar::scout
