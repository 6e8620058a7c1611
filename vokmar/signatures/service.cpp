/*
 * Keeps operators' signatures in the database and their images as a file plus a row. The order of
 * the two stores matters: create_image writes the file before the row and takes it back when the
 * insert fails, while delete_image drops the row first and then tries the file. Signature HTML
 * passes through the cleaner on its way in, so reads return it as stored. The one piece of shared
 * memory is the test override of the default picture, guarded by a mutex.
 */
#include "vokmar/signatures/service.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>

#include "vokmar/config/paths.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/files/contained_path.h"
#include "vokmar/models/users.h"
#include "vokmar/signatures/sanitizer.h"

namespace vokmar::signatures {

namespace fs = std::filesystem;
namespace log = core::log;
using models::SignatureImage;

namespace {

// Guards the override below, which request threads may read while a test sets it.
std::mutex g_default_image_mu;
std::optional<fs::path> g_default_image_override;

// The part of a media type after its last "/", the whole type when it has none.
std::string_view subtype_of(std::string_view mime_type) {
  // "image/jpeg" gives "jpeg". Cutting at the last slash means the result holds none, so the file
  // name that create_image builds from it gains no extra directory level.
  const auto slash = mime_type.rfind('/');
  return slash == std::string_view::npos ? mime_type : mime_type.substr(slash + 1);
}

// "sig-" + the 32 hexadecimal digits of a fresh random UUID + "@vokmar".
std::string new_content_id() {
  // A UUID has 36 characters, four of them hyphens, which leaves 32 digits; with "sig-" and
  // "@vokmar" the id is 43 characters long.
  std::string digits = models::new_uuid();
  std::erase(digits, '-');
  return "sig-" + digits + "@vokmar";
}

// Replaces whatever the target held. On failure the partial file is removed before the error is
// thrown, so the caller has nothing to clean up.
void write_file(const fs::path& target, std::string_view content) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closed by hand because the destructor would hide a failed flush, for example on a full disk.
  if (out) out.close();
  if (!out) {
    std::error_code ignored;
    fs::remove(target, ignored);
    throw core::OSError("cannot write the signature image file");
  }
}

// Removes the stored file of an image; a file already gone is no error. Throws core::OSError
// when it cannot be removed, and for a stored path that leads out of the uploads directory.
void remove_stored_file(const std::string& file_path) {
  const fs::path uploads = paths::uploads_dir();
  const files::Location where = files::locate_inside(uploads, file_path);
  if (where.placement == files::Placement::outside) throw core::OSError("stored path outside the uploads directory");
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as something present and is
  // reported, not taken for a file already gone.
  if (where.placement == files::Placement::missing_inside) {
    // Nothing under that name: already gone. Anything else there (a directory) is not ours to remove.
    if (fs::symlink_status(uploads / file_path, ec).type() == fs::file_type::not_found) return;
    throw core::OSError("the stored path of a signature image names no regular file");
  }
  // A file that vanished between the lookup and this call passes as removed: false with a clear
  // error code, or the explicit "no such file" code, raises nothing.
  if (!fs::remove(where.path, ec) && ec && ec != std::errc::no_such_file_or_directory)
    throw core::OSError("cannot remove the signature image file: " + ec.message());
}

}  // namespace

// The comparison is exact, case included, so callers lower the type first.
bool is_allowed_image_type(std::string_view mime_type) noexcept {
  return std::find(ALLOWED_IMAGE_TYPES.begin(), ALLOWED_IMAGE_TYPES.end(), mime_type) != ALLOWED_IMAGE_TYPES.end();
}

fs::path default_signature_image_path() {
  {
    // The lock covers the copy of the override; the resource path is built after it is released.
    std::lock_guard lock(g_default_image_mu);
    if (g_default_image_override) return *g_default_image_override;
  }
  return paths::resource_root() / "signatures" / "assets" / "default-signature.png";
}

void override_default_signature_image_path_for_testing(std::optional<fs::path> path) {
  std::lock_guard lock(g_default_image_mu);
  g_default_image_override = std::move(path);
}

std::string default_signature_html() {
  // The alt text goes in without escaping, which holds as long as the constant contains no quote
  // or markup.
  std::string out = "<p><img src=\"";
  out += DEFAULT_SIGNATURE_IMAGE_URL;
  out += "\" alt=\"";
  out += DEFAULT_SIGNATURE_ALT;
  out += "\" width=\"360\"></p>";
  return out;
}

std::string default_signature_text() { return std::string(DEFAULT_SIGNATURE_ALT); }

fs::path signatures_dir() {
  fs::path dir = paths::uploads_dir() / "signatures";
  std::error_code ec;
  // A directory that already exists is no error, so this can run before each image is written.
  fs::create_directories(dir, ec);
  if (ec) throw core::OSError("cannot create the signatures directory: " + ec.message());
  return dir;
}

std::pair<std::string, std::string> get_signature(const std::string& user_id) {
  const auto user = db::read_scope([&](db::Session& s) { return s.get<models::User>(user_id); });
  if (!user) return {};
  // A null column and an empty one look the same to the caller.
  return {user->signature_html.value_or(""), user->signature_text.value_or("")};
}

std::pair<std::string, std::string> save_signature(const std::string& user_id, std::string_view html,
                                                   std::string_view text) {
  // The cleaning is done before the unit of work opens, so the database is not held during it.
  std::string clean_html = sanitize_signature_html(html);
  std::string clean_text(core::text::strip(text));
  // One statement replaces both columns: other columns of the row are never rewritten.
  const std::int64_t changed = db::session_scope([&](db::Session& s) {
    return s.execute("UPDATE \"user\" SET signature_html = ?, signature_text = ? WHERE id = ?", clean_html,
                     clean_text, user_id);
  });
  // The row count doubles as the existence check. SQLite counts a matched row even when its values
  // stay the same, so saving an unchanged signature is not mistaken for an unknown operator.
  if (changed == 0) throw UserNotFoundError("Utente " + user_id + " non trovato");
  // has_html describes the cleaned value: input of blanks alone is logged as false. The strings
  // are moved out in the return, so the log call has to come first.
  log::info("signature.saved", {{"user_id", log::user_text(user_id)}, {"has_html", !clean_html.empty()}});
  return {std::move(clean_html), std::move(clean_text)};
}

std::vector<SignatureImage> list_images(const std::string& user_id) {
  return db::read_scope([&](db::Session& s) { return s.select<SignatureImage>("WHERE user_id = ?", user_id); });
}

SignatureImage create_image(const std::string& user_id, std::string_view content, std::string_view mime_type,
                            std::string_view alt_text) {
  const std::string_view subtype = subtype_of(mime_type);
  SignatureImage row;
  row.user_id = user_id;
  row.file_path = std::string();
  row.cid = new_content_id();
  row.mime_type = std::string(mime_type);
  row.alt_text = std::string(alt_text);

  // The row's id is already set on construction. For id "ab-1" and "image/png" the name is
  // "ab-1.png", and the row keeps "signatures/ab-1.png", relative to the uploads directory, so the
  // data root can move.
  const std::string name = row.id + "." + std::string(subtype);
  const fs::path target = signatures_dir() / name;
  write_file(target, content);
  row.file_path = "signatures/" + name;

  SignatureImage stored;
  try {
    stored = db::session_scope([&](db::Session& s) {
      s.insert(row);
      // Read back in the same unit of work, so the caller gets the row as the database holds it.
      return s.get<SignatureImage>(row.id).value();
    });
  } catch (...) {
    // No row refers to the file: it goes with the failed insert.
    std::error_code ignored;
    // The error code form keeps a failed removal from replacing the exception that is rethrown
    // next.
    fs::remove(target, ignored);
    throw;
  }
  log::info("signature.image_created", {{"image_id", stored.id}, {"user_id", log::user_text(user_id)}});
  return stored;
}

std::optional<SignatureImage> get_image(const std::string& image_id) {
  return db::read_scope([&](db::Session& s) { return s.get<SignatureImage>(image_id); });
}

std::optional<SignatureImage> get_image_by_cid(const std::string& cid) {
  // An empty Content-ID must not match a row by accident.
  if (cid.empty()) return std::nullopt;
  return db::read_scope([&](db::Session& s) { return s.first<SignatureImage>("WHERE cid = ?", cid); });
}

bool delete_image(const std::string& image_id) {
  // The path is carried out of the unit of work so that the file is touched only after it has
  // ended. No value means no row; an empty string means a row without a file, for which the
  // removal is skipped.
  const std::optional<std::string> file_path = db::session_scope([&](db::Session& s) -> std::optional<std::string> {
    auto row = s.get<SignatureImage>(image_id);
    if (!row) return std::nullopt;
    s.remove(*row);
    return row->file_path.get();
  });
  if (!file_path) return false;
  if (!file_path->empty()) {
    // The row is gone for good; a file left behind is only noted.
    try {
      remove_stored_file(*file_path);
    } catch (const std::exception&) {
      log::warning("signature.image_file_not_removed",
                   {{"image_id", log::user_text(image_id)}, {"exc_info", log::ExceptionRef{std::current_exception()}}});
    }
  }
  log::info("signature.image_deleted", {{"image_id", log::user_text(image_id)}});
  return true;
}

}  // namespace vokmar::signatures
