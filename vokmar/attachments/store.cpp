/*
 * Keeps each attachment as a file on disk plus a database row, for drafts and campaigns alike. The
 * public functions mostly pick a family type and hand over to shared templates, which reach the
 * table, the owner column and the log names through that type. Disk and database share no
 * transaction, so the order of steps matters: storing writes the file before the row, deleting
 * removes the row before the file. Loading for sending builds on the sorted listing and reads each
 * file into memory.
 */
#include "vokmar/attachments/store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "vokmar/config/paths.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/files/contained_path.h"
#include "vokmar/files/stored_name.h"

namespace vokmar::attachments {

namespace fs = std::filesystem;

namespace {

// What differs between the families of attachments: the table and its owner column.
struct CampaignFamily {
  using Row = models::CampaignAttachment;
  // Each family has its own event names and owner key, so that log entries tell campaign files
  // from draft files although the same templates write them.
  static constexpr const char* stored_event = "attachments.campaign_stored";
  static constexpr const char* deleted_event = "attachments.campaign_deleted";
  static constexpr const char* missing_event = "attachments.campaign_file_missing";
  static constexpr const char* owner_key = "campaign_id";
  // The owner id is passed as the argument for the "?" and is not pasted into the SQL text.
  static std::int64_t count(db::Session& s, const std::string& owner) {
    return s.count<Row>("WHERE campaign_id = ?", owner);
  }
  static std::vector<Row> rows(db::Session& s, const std::string& owner) {
    return s.select<Row>("WHERE campaign_id = ?", owner);
  }
  // Lets store_row fill the owner column without knowing its name, which differs between the two
  // row types.
  static void set_owner(Row& row, const std::string& owner) { row.campaign_id = owner; }
};

// Must offer the same member names as CampaignFamily, since the templates look them up at compile
// time: a member that a template starts to use has to exist in both.
struct DraftFamily {
  using Row = models::DraftAttachment;
  static constexpr const char* stored_event = "attachments.stored";
  static constexpr const char* deleted_event = "attachments.deleted";
  static constexpr const char* missing_event = "attachments.file_missing";
  static constexpr const char* owner_key = "draft_id";
  static std::int64_t count(db::Session& s, const std::string& owner) {
    return s.count<Row>("WHERE draft_id = ?", owner);
  }
  static std::vector<Row> rows(db::Session& s, const std::string& owner) {
    return s.select<Row>("WHERE draft_id = ?", owner);
  }
  static void set_owner(Row& row, const std::string& owner) { row.draft_id = owner; }
};

template <class Family>
std::vector<typename Family::Row> list_rows(const std::string& owner) {
  auto rows = db::read_scope([&](db::Session& s) { return Family::rows(s, owner); });
  // The queries ask for no order, so it is made here, after the read scope has ended.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.created_at.instant() < b.created_at.instant(); });
  return rows;
}

// Creates the directory when it is missing and replaces a file already at the path.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes what is still buffered, so the test after it also catches an error that shows
  // only at the last write, such as a full disk. The stream itself does not throw by default.
  out.close();
  if (!out) throw core::OSError("cannot write the attachment file");
}

template <class Family>
typename Family::Row store_row(const std::string& owner, std::string_view content, std::string_view filename,
                               const std::optional<std::string>& mime_type, const InsertCheck& check) {
  // Example: "../../x/Report.PDF" gives the name "Report.PDF" and the suffix ".pdf", so the file
  // becomes "attachments/<id>.pdf". Apart from its suffix, the client's name has no part in the
  // path.
  const std::string name = safe_name(filename);
  // The stored file borrows the name's suffix, bounded; the record keeps the name whole.
  const std::string ext = files::bounded_suffix(core::text::lower(suffix(name).value_or("")));
  typename Family::Row row;
  Family::set_owner(row, owner);
  row.file_name = name;
  row.mime_type = guess_mime(name, mime_type);
  row.size_bytes = static_cast<std::int64_t>(content.size());
  // The row has its id before it is inserted, which is what allows the file to be written first.
  const std::string relative = "attachments/" + row.id + ext;
  const fs::path destination = paths::uploads_dir() / relative;
  write_file(destination, content);
  row.file_path = relative;
  // The check and the insert share one session. Whichever of them throws, the exception leaves
  // session_scope and reaches the handler below, which removes the file written above.
  try {
    db::session_scope([&](db::Session& s) {
      if (check) check(s);
      s.insert(row);
    });
  } catch (...) {
    // A refused or failed insert leaves no file without its row.
    std::error_code ec;
    // The error_code keeps a failed removal from replacing the exception under way; the plain
    // throw then passes that one on with its own type.
    fs::remove(destination, ec);
    throw;
  }
  core::log::info(Family::stored_event, {{Family::owner_key, owner}, {"attachment_id", row.id}, {"size", row.size_bytes}});
  return row;
}

template <class Family>
bool delete_row(const std::string& attachment_id) {
  // The path is copied out because the row is gone once the lambda returns. Here nullopt means
  // that no row has the id, and an empty string means a row without a path, which still counts as
  // deleted.
  const auto path = db::session_scope([&](db::Session& s) -> std::optional<std::string> {
    auto row = s.get<typename Family::Row>(attachment_id);
    if (!row) return std::nullopt;
    s.remove(*row);
    return std::string(*row->file_path);
  });
  if (!path) return false;
  // An empty path joined to the uploads directory would name that directory itself, so no removal
  // is tried.
  if (!path->empty()) {
    std::error_code ec;
    fs::remove(stored_file(*path), ec);
    // Any other failure is thrown when the row is already removed, and before the log entry below
    // is written.
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot remove the attachment file", ec);
  }
  core::log::info(Family::deleted_event, {{"attachment_id", attachment_id}});
  return true;
}

template <class Family>
std::vector<SenderAttachment> load_rows(const std::string& owner) {
  std::vector<SenderAttachment> out;
  for (const auto& row : list_rows<Family>(owner)) {
    const auto path = files::resolve_inside(paths::uploads_dir(), *row.file_path);
    if (!path) {
      // No resolved path exists at this point, so the warning reports the plain joined one. The
      // loop goes on, and one missing file does not stop the others from loading.
      core::log::warning(Family::missing_event, {{"attachment_id", row.id}, {"path", stored_file(*row.file_path).string()}});
      continue;
    }
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that cannot be opened leaves "in" failed and throws here rather than going out as an
    // empty attachment. A file of zero bytes sets the fail bit on "bytes", not on "in", and so
    // loads as empty content.
    if (!in) throw core::OSError("cannot read the attachment file");
    out.push_back({*row.file_name, std::move(bytes).str(), *row.mime_type});
  }
  return out;
}

}  // namespace

// Does not touch the disk, so it can also name a file that is gone, as the warning in load_rows
// needs.
fs::path stored_file(const std::string& file_path) { return paths::uploads_dir() / file_path; }

// Has a read scope of its own, so the number may have changed by the time of a later insert. A
// limit that must hold belongs in an InsertCheck, which counts in the inserting session.
std::int64_t count_for_campaign(const std::string& campaign_id) {
  return db::read_scope([&](db::Session& s) { return CampaignFamily::count(s, campaign_id); });
}

std::vector<models::CampaignAttachment> list_for_campaign(const std::string& campaign_id) {
  return list_rows<CampaignFamily>(campaign_id);
}

// Searches the campaign rows only, by row id and without regard to the campaign.
std::optional<models::CampaignAttachment> get_campaign_attachment(const std::string& attachment_id) {
  return db::read_scope([&](db::Session& s) { return s.get<models::CampaignAttachment>(attachment_id); });
}

models::CampaignAttachment store_campaign_attachment(const std::string& campaign_id, std::string_view content,
                                                     std::string_view filename,
                                                     const std::optional<std::string>& mime_type,
                                                     const InsertCheck& check) {
  return store_row<CampaignFamily>(campaign_id, content, filename, mime_type, check);
}

bool delete_campaign_attachment(const std::string& attachment_id) { return delete_row<CampaignFamily>(attachment_id); }

std::vector<SenderAttachment> load_campaign_as_sender_attachments(const std::string& campaign_id) {
  return load_rows<CampaignFamily>(campaign_id);
}

std::int64_t count_for_draft(const std::string& draft_id) {
  return db::read_scope([&](db::Session& s) { return DraftFamily::count(s, draft_id); });
}

std::vector<models::DraftAttachment> list_for_draft(const std::string& draft_id) {
  return list_rows<DraftFamily>(draft_id);
}

std::optional<models::DraftAttachment> get_attachment(const std::string& attachment_id) {
  return db::read_scope([&](db::Session& s) { return s.get<models::DraftAttachment>(attachment_id); });
}

models::DraftAttachment store_attachment(const std::string& draft_id, std::string_view content,
                                         std::string_view filename, const std::optional<std::string>& mime_type,
                                         const InsertCheck& check) {
  return store_row<DraftFamily>(draft_id, content, filename, mime_type, check);
}

bool delete_attachment(const std::string& attachment_id) { return delete_row<DraftFamily>(attachment_id); }

// Missing files shorten the result without an exception, so it can hold fewer entries than
// count_for_draft reports.
std::vector<SenderAttachment> load_as_sender_attachments(const std::string& draft_id) {
  return load_rows<DraftFamily>(draft_id);
}

}  // namespace vokmar::attachments
