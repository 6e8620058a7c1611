/*
 * Turns a run's included contacts into the bytes of an .xlsx workbook, ready to be handed out
 * under a dated name. export_run reads the run and its rows in one read scope, passes them to
 * build_contacts_workbook and logs the count. The builder sorts the rows, writes them with
 * libxlsxwriter to a file in a PrivateFolder, closes the workbook and reads the file back; the
 * folder goes when the function is left, by return or by exception. A process that ends midway
 * leaves its folder, which remove_leftover_export_folders recognises by the shared name prefix.
 */
#include "vokmar/scout/contacts_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <tuple>

#include <xlsxwriter.h>

#include "vokmar/config/paths.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"

namespace vokmar::scout {
namespace {

namespace fs = std::filesystem;
using models::ScoutContact;

std::string ymd(const date::year_month_day& d) {
  std::ostringstream out;
  out << d;  // YYYY-MM-DD
  return out.str();
}

// Rounds down to the start of the UTC day, so 23:59 UTC still gives that same date.
std::string utc_date(const models::DateTime& at) {
  return ymd(date::year_month_day{std::chrono::floor<date::days>(core::ensure_utc(at).instant())});
}

// Used both to create work folders and to find leftover ones; folders made under a former prefix
// would no longer be cleaned up.
constexpr std::string_view WORK_FOLDER_PREFIX = "scout-export-";

// A folder only this process's user can enter, removed with everything in it when left.
class PrivateFolder {
 public:
  explicit PrivateFolder(const fs::path& parent) {
    fs::create_directories(parent);
    std::string pattern = (parent / (std::string(WORK_FOLDER_PREFIX) + "XXXXXX")).string();
    // mkdtemp replaces the six X's inside the string itself and creates the folder with access for
    // its owner alone, hence the writable buffer.
    if (!::mkdtemp(pattern.data()))
      throw core::OSError(std::string("cartella temporanea non creata: ") + std::strerror(errno));
    path_ = pattern;
  }
  ~PrivateFolder() {
    // The error-code form keeps the destructor from throwing, which would end the process during
    // an exception. A folder that can't be removed stays for the later clean-up.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void check(lxw_error e, const char* what) {
  if (e != LXW_NO_ERROR) throw core::Error(std::string("xlsx: ") + what + ": " + lxw_strerror(e));
}

// A cell holds at most 32,767 characters: a longer text read on a site (a page address, say) is
// cut there rather than failing the whole export.
constexpr std::size_t kCellMaxChars = 32767;
// Returns a view into `text`, so the caller must keep that text alive while using it.
std::string_view excel_text(std::string_view text) { return core::text::head(text, kCellMaxChars); }

// Covers exits by exception between creating the workbook and closing it; the normal path closes
// it itself and sets `wb` to null.
struct WorkbookCloser {
  lxw_workbook* wb;
  ~WorkbookCloser() {
    if (wb) workbook_close(wb);  // also frees it; a failed close leaves only the folder behind
  }
};

}  // namespace

fs::path export_work_parent() { return paths::data_root() / "tmp"; }

// Goes by name and type, so the folder of an export still running matches too: call this when none
// is in progress. A missing parent sets `ec`, the loop is skipped and the result is 0.
std::size_t remove_leftover_export_folders(const fs::path& work_parent) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(work_parent, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    // A link is never followed, whatever its name.
    std::error_code status_error;
    // symlink_status describes the link and not its target, so a link to a directory fails the
    // directory test.
    if (!entry.filename().string().starts_with(WORK_FOLDER_PREFIX) ||
        !fs::is_directory(it->symlink_status(status_error)))
      continue;
    fs::remove_all(entry);
    ++removed;
  }
  return removed;
}

std::string export_file_name(core::Instant at) {
  return "scout_contatti_" + ymd(date::year_month_day{std::chrono::floor<date::days>(at)}) + ".xlsx";
}

// "CEO" and "Toscana" are joined with the dash; with a blank role the result is "Toscana", and
// with both blank it is empty.
std::string export_category(std::string_view target_role, std::string_view zone) {
  const std::string_view role = core::text::strip(target_role);
  const std::string_view where = core::text::strip(zone);
  if (!role.empty() && !where.empty()) return std::string(role) + " \u2014 " + std::string(where);
  return std::string(role.empty() ? where : role);
}

std::string build_contacts_workbook(const models::ScoutRun& run, std::vector<ScoutContact> contacts,
                                    const fs::path& work_parent) {
  // Holds the sort key, computed once per row, and a pointer into `contacts`, which must not be
  // changed while `sorted` is in use.
  struct Keyed {
    std::string company;
    const ScoutContact* row;
  };
  std::vector<Keyed> sorted;
  sorted.reserve(contacts.size());
  for (const auto& c : contacts) sorted.push_back({core::text::lower(core::text::strip(*c.company_name)), &c});
  std::sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.company, *a.row->email) < std::tie(b.company, *b.row->email);
  });
  const std::string category = export_category(run.target_role, run.zone);

  // Declared before the workbook's block, so the workbook is closed before the folder is removed.
  PrivateFolder folder(work_parent);
  const fs::path file = folder.path() / "contatti.xlsx";
  // The library takes a plain char pointer, so this string has to outlive the workbook.
  std::string tmpdir = folder.path().string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows go out in order: each is written to the folder as it is done
  options.tmpdir = tmpdir.data();
  options.use_zip64 = LXW_FALSE;

  {
    WorkbookCloser closer{workbook_new_opt(file.c_str(), &options)};
    lxw_workbook* wb = closer.wb;
    if (!wb) throw core::Error("xlsx: workbook not created");
    lxw_worksheet* ws = workbook_add_worksheet(wb, std::string(EXPORT_SHEET_NAME).c_str());
    if (!ws) throw core::Error("xlsx: sheet not created");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    for (lxw_col_t col = 0; col < EXPORT_HEADERS.size(); ++col)
      check(worksheet_set_column(ws, col, col, EXPORT_COLUMN_WIDTHS[col], nullptr), "width");
    for (lxw_col_t col = 0; col < EXPORT_HEADERS.size(); ++col)
      check(worksheet_write_string(ws, 0, col, std::string(EXPORT_HEADERS[col]).c_str(), bold), "header");

    const std::string legal(EXPORT_LEGAL_BASIS);
    // Row 0 holds the headers. In constant-memory mode a finished row can't be revisited, so rows
    // must be written in increasing order.
    lxw_row_t row = 1;
    for (const auto& k : sorted) {
      const ScoutContact& c = *k.row;
      const std::string_view name = core::text::strip(c.full_name);
      // The order must match EXPORT_HEADERS and EXPORT_COLUMN_WIDTHS, which are tied to it by
      // position alone. A contact with a blank name shows its company in the name column.
      const std::string cells[10] = {name.empty() ? std::string(*c.company_name) : std::string(name),
                                     *c.email,
                                     *c.company_name,
                                     c.role,
                                     category,
                                     c.website,
                                     c.phone,
                                     *c.source_url,
                                     utc_date(*c.found_at),
                                     legal};
      for (lxw_col_t col = 0; col < 10; ++col)
        check(worksheet_write_string(ws, row, col, std::string(excel_text(cells[col])).c_str(), nullptr), "cell");
      ++row;
    }
    // workbook_close frees the workbook even when it fails, so the pointer is cleared before check
    // can throw; otherwise the closer would close it a second time.
    lxw_error closed = workbook_close(wb);
    closer.wb = nullptr;
    check(closed, "close");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw core::OSError("xlsx: workbook not readable");
  // The string is complete before the folder's destructor deletes the file.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<RunExport> export_run(const std::string& run_id) {
  struct Read {
    models::ScoutRun run;
    std::vector<ScoutContact> contacts;
  };
  auto read = db::read_scope([&](db::Session& s) -> std::optional<Read> {
    auto run = s.get<models::ScoutRun>(run_id);
    if (!run) return std::nullopt;
    // Comes without an order, since the builder sorts. The workbook is built after the read scope
    // has ended, so the slow file work does not hold the session.
    return Read{std::move(*run), s.select<ScoutContact>("WHERE run_id = ? AND status = 'included'", run_id)};
  });
  if (!read) return std::nullopt;
  RunExport out;
  // Counted before the contacts are moved away in the next statement.
  out.contacts_exported = read->contacts.size();
  out.bytes = build_contacts_workbook(read->run, std::move(read->contacts), export_work_parent());
  out.file_name = export_file_name(core::now_utc());
  core::log::info("scout.run.exported",
                  {{"run_id", run_id}, {"contacts_exported", static_cast<std::int64_t>(out.contacts_exported)}});
  return out;
}

}  // namespace vokmar::scout
