/*
 * Opens a zip archive through libzip, from a path or from memory, and hands out readers for its
 * entries. Opening an entry checks its declared sizes against the limits before any data is
 * inflated; the reader then counts what really comes out and compares it with the declared size on
 * each read. Failures become SpreadsheetError with a message for the user.
 */
#include "vokmar/imports/zip_archive.h"

#include <zip.h>

#include <fmt/format.h>

#include "vokmar/core/ingestion/errors.h"

namespace vokmar::imports {

using core::ingestion::SpreadsheetError;

void throw_damaged(std::string_view kind) {
  throw SpreadsheetError(fmt::format("File {} non valido o danneggiato", kind));
}

namespace {
[[noreturn]] void throw_too_big(std::uint64_t limit) {
  throw SpreadsheetError(
      fmt::format("File troppo grande: il contenuto decompresso supera il limite di {} MB", limit >> 20));
}
}  // namespace

ZipArchive::ZipArchive(const std::string& path, std::string kind, ZipLimits limits)
    : kind_(std::move(kind)), limits_(limits) {
  int error = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive_) {
    // A file that cannot be found, opened or read gets its own message; other failures mean the
    // content is not a usable archive.
    if (error == ZIP_ER_NOENT || error == ZIP_ER_OPEN || error == ZIP_ER_READ)
      throw SpreadsheetError("Impossibile aprire il file");
    throw_damaged(kind_);
  }
}

ZipArchive::ZipArchive(ZipBytes bytes, std::string kind, ZipLimits limits)
    : kind_(std::move(kind)), limits_(limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* source = zip_source_buffer_create(bytes.data.data(), bytes.data.size(), 0, &error);
  if (source) {
    archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive_) zip_source_free(source);  // on success the archive owns the source
  }
  zip_error_fini(&error);
  if (!archive_) throw_damaged(kind_);
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

bool ZipArchive::has(const std::string& name) const {
  // Index 0 is a valid entry; a missing name gives -1.
  return zip_name_locate(archive_, name.c_str(), 0) >= 0;
}

ZipEntryReader ZipArchive::open(const std::string& name, std::uint64_t limit) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive_, name.c_str(), 0, &st) != 0) throw_damaged(kind_);
  // libzip marks which fields of the stat it filled in; without both sizes the checks below would
  // judge meaningless numbers.
  if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) throw_damaged(kind_);
  std::uint64_t cap = std::min(limit, limits_.max_entry_bytes);
  if (st.size > cap) throw_too_big(cap);
  // With the default limits, 20 MiB packed into 100 KiB gives 204 and is refused, while a 10 MiB
  // entry skips the test at any ratio. The max with 1 avoids dividing by zero when the compressed
  // size is 0.
  if (st.size > limits_.ratio_floor_bytes && st.size / std::max<std::uint64_t>(st.comp_size, 1) > limits_.max_ratio)
    throw SpreadsheetError("File sospetto: rapporto di compressione anomalo");
  zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
  if (!file) throw_damaged(kind_);
  return ZipEntryReader(file, st.size, cap, kind_);
}

std::string ZipArchive::read_all(const std::string& name, std::uint64_t limit) const {
  auto reader = open(name, limit);
  std::string out;
  char buffer[64 * 1024];
  while (std::size_t n = reader.read(buffer, sizeof buffer)) out.append(buffer, n);
  return out;
}

ZipEntryReader::ZipEntryReader(zip_file* file, std::uint64_t declared, std::uint64_t limit, std::string kind)
    : file_(file), declared_(declared), limit_(limit), kind_(std::move(kind)) {}

ZipEntryReader::ZipEntryReader(ZipEntryReader&& other) noexcept
    : file_(other.file_), declared_(other.declared_), limit_(other.limit_), done_(other.done_),
      kind_(std::move(other.kind_)) {
  // The moved-from reader must not close the handle that this one now owns.
  other.file_ = nullptr;
}

ZipEntryReader::~ZipEntryReader() {
  if (file_) zip_fclose(file_);
}

std::size_t ZipEntryReader::read(char* buffer, std::size_t size) {
  zip_int64_t n = zip_fread(file_, buffer, size);
  if (n < 0) throw_damaged(kind_);  // inflate or checksum error, truncated data
  done_ += static_cast<std::uint64_t>(n);
  // An entry that inflates past its declared size is lying about it.
  if (done_ > declared_) throw_damaged(kind_);
  if (done_ > limit_) throw_too_big(limit_);
  return static_cast<std::size_t>(n);
}

}  // namespace vokmar::imports
