#pragma once
// Guarded reading of the entries of a zip archive (a workbook is one): an entry is read in pieces,
// never whole, and an entry whose size or compression ratio is beyond what an honest workbook
// holds is refused before a byte of it is inflated, and again if it inflates to more than it
// declared.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct zip;
struct zip_file;

namespace vokmar::imports {

struct ZipLimits {
  std::uint64_t max_entry_bytes = 512u << 20;    // inflated size of one entry
  std::uint64_t ratio_floor_bytes = 16u << 20;   // the ratio is judged only above this size
  std::uint64_t max_ratio = 200;                 // inflated size / compressed size
};

class ZipArchive;

// The bytes of an archive held in memory; they must outlive the archive opened on them.
struct ZipBytes {
  std::string_view data;
};

// One entry being read.
class ZipEntryReader {
 public:
  ~ZipEntryReader();
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(ZipEntryReader&&) = delete;

  // Reads up to `size` bytes; 0 at the end of the entry.
  std::size_t read(char* buffer, std::size_t size);

 private:
  friend class ZipArchive;

// The bytes of an archive held in memory; they must outlive the archive opened on them.
struct ZipBytes {
  std::string_view data;
};
  ZipEntryReader(zip_file* file, std::uint64_t declared, std::uint64_t limit, std::string kind);
  zip_file* file_;
  std::uint64_t declared_;
  std::uint64_t limit_;
  std::uint64_t done_ = 0;
  std::string kind_;
};

class ZipArchive {
 public:
  // Opens the archive; `kind` names the expected file type in errors (".xlsx").
  ZipArchive(const std::string& path, std::string kind, ZipLimits limits = {});
  // Opens the archive held in memory (read in place, not copied).
  ZipArchive(ZipBytes bytes, std::string kind, ZipLimits limits = {});
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool has(const std::string& name) const;
  // Opens an entry for reading after checking its declared sizes; `limit` further bounds its
  // inflated size. A missing entry is a damaged file.
  ZipEntryReader open(const std::string& name, std::uint64_t limit = UINT64_MAX) const;
  // Reads a whole (small) entry; `limit` bounds its size.
  std::string read_all(const std::string& name, std::uint64_t limit) const;

  const std::string& kind() const noexcept { return kind_; }

 private:
  zip* archive_ = nullptr;
  std::string kind_;
  ZipLimits limits_;
};

// The error of a file that is not a readable archive of the expected kind.
[[noreturn]] void throw_damaged(std::string_view kind);

}  // namespace vokmar::imports
