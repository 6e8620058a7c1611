/*
 * Uploaded bytes are kept as files named by a random token, and nothing about them is held in
 * memory. store_upload first runs cleanup_old on the directory, then draws the token and writes
 * the file. get_upload_path lists the directory and compares stems, and delete_upload finds its
 * file through that same lookup. All of them rely on stem_of giving back the token from a stored
 * name.
 */
#include "vokmar/imports/upload_storage.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>

#include "vokmar/config/paths.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"
#include "vokmar/files/stored_name.h"

namespace vokmar::imports::upload_storage {

namespace fs = std::filesystem;

namespace log = core::log;

namespace {

// Must match what new_token makes of its 16 bytes. If only one of the two changes, stored uploads
// are no longer found or expired.
constexpr std::size_t TOKEN_LENGTH = 22;

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string new_token() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw core::OSError("random source unavailable");
  // Unpadded URL-safe Base64 of 16 bytes: 128 bits in 22 characters (the last holds 2 bits).
  std::string out;
  // Three bytes give four characters with no bits left, so 15 bytes give 20. The 16th gives one
  // more and leaves 2 bits. Older bits shifted out at the top of acc have already been written.
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out += alphabet[(acc >> (bits - 6)) & 0x3f];
      bits -= 6;
    }
  }
  // The 2 bits left become the high bits of a 6-bit index (0, 16, 32 or 48), so a drawn token ends
  // in A, Q, g or w. is_well_formed_token does not check this.
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 0x3f];
  return out;
}

// Stem of a name by the suffix rule: without its last ".xxx" when the dot is neither first nor last.
std::string_view stem_of(std::string_view name) {
  // "a.tar.gz" gives "a.tar", while ".hidden" and "nome." come back whole. The result is a view
  // into `name`, whose characters must outlive it.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return name;
  return name.substr(0, dot);
}

bool is_regular_entry(const fs::directory_entry& entry) {
  // symlink_status looks at the link itself, so a link to a regular file does not count as one. An
  // entry that cannot be examined is not regular either.
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::regular && !ec;
}

}  // namespace

bool is_well_formed_token(std::string_view token) {
  return token.size() == TOKEN_LENGTH && std::all_of(token.begin(), token.end(), is_token_char);
}

std::string loggable_token(std::string_view token) {
  return std::string(token.substr(0, LOGGED_TOKEN_CHARS));
}

std::string loggable_path(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string_view stem = stem_of(name);
  if (!is_well_formed_token(stem)) return path.string();
  return (path.parent_path() / (loggable_token(stem) + "..." + name.substr(stem.size()))).string();
}

std::string upload_suffix(std::string_view original_filename) {
  std::string_view name = original_filename;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return ".xlsx";
  // Starts at the last dot, so the suffix holds exactly one. The unsigned char parameter below
  // matters: std::tolower is undefined for negative values.
  std::string suffix(name.substr(dot));
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return suffix;
}

void cleanup_old(const fs::path& dir, long long now_seconds) {
  // A failure to list the directory is not caught: the store fails.
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    const fs::directory_entry& entry = *it;
    std::error_code ec;
    if (!is_regular_entry(entry)) continue;  // subdirectories and links are never touched
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;  // vanished meanwhile
    // An age of exactly 3600 seconds is kept and 3601 is not. A file dated in the future has a
    // negative age and stays.
    if (now_seconds - static_cast<long long>(st.st_mtime) <= MAX_AGE_SECONDS) continue;
    if (!is_well_formed_token(stem_of(entry.path().filename().string()))) continue;
    // A failed removal is passed over without an error, and the next store tries again.
    if (fs::remove(entry.path(), ec) && !ec)
      log::debug("upload_storage.cleanup", {{"file", entry.path().string()}});
  }
}

StoredUpload store_upload(std::string_view content, std::string_view original_filename) {
  const fs::path dir = paths::uploads_dir();
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(core::now_utc().time_since_epoch()).count();
  cleanup_old(dir, now);
  std::string token = new_token();
  fs::path path = paths::uploads_dir() / (token + files::bounded_suffix(upload_suffix(original_filename)));
  bool written = false;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      // Pushes the buffered bytes out while the stream state can still be read. A write error that
      // showed only on closing in the destructor would go unnoticed.
      out.flush();
      written = static_cast<bool>(out);
    }
  }
  if (!written) {
    std::error_code ignored;
    fs::remove(path, ignored);  // never leave a half-written upload behind
    throw core::OSError("cannot write upload file " + path.filename().string());
  }
  log::info("upload_storage.stored", {{"token", loggable_token(token)},
                                      {"size", content.size()},
                                      {"filename", log::user_text(original_filename)}});
  return {std::move(token), std::move(path)};
}

std::optional<fs::path> get_upload_path(std::string_view token) {
  // Rejects a malformed token before the directory is read. The token is only compared with names,
  // never joined into a path.
  if (!is_well_formed_token(token)) return std::nullopt;
  for (const auto& entry : fs::directory_iterator(paths::uploads_dir())) {
    if (!is_regular_entry(entry)) continue;
    if (stem_of(entry.path().filename().string()) == token) return entry.path();
  }
  return std::nullopt;
}

void delete_upload(std::string_view token) {
  auto path = get_upload_path(token);
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
  // A file that went away after the lookup counts as deleted.
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("cannot delete upload", *path, ec);
  log::debug("upload_storage.deleted", {{"token", loggable_token(token)}});
}

}  // namespace vokmar::imports::upload_storage
