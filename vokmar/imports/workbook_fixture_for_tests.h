#pragma once
// Test helper: writes small workbooks (zip archives of XML parts) with exactly the XML a test
// needs, and temporary files that are removed afterwards.

#include <unistd.h>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vokmar::imports::testing {

// A file of this name in a temporary directory of the running test; removed on destruction.
class TempFile {
 public:
  explicit TempFile(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() /
             ("vokmar_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        path_(dir_ / name) {
    std::filesystem::create_directories(dir_);
    std::filesystem::remove(path_);
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    std::filesystem::remove(dir_, ec);  // once empty
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  void write(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary);
    out << bytes;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes a zip archive with these entries (deflated).
inline void write_zip(const std::filesystem::path& path, const Entries& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    // libzip reads the buffers when the archive is closed: hand it copies it frees itself
    void* copy = std::malloc(data.size() ? data.size() : 1);
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* src = zip_source_buffer(z, copy, data.size(), 1);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip add failed");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A minimal workbook: one worksheet with `sheet_data` (the inside of <sheetData>), optional shared
// strings (the <si> elements) and styles (the inside of <styleSheet>).
struct WorkbookParts {
  std::string sheet_data;
  std::string shared_strings;  // empty: no shared-strings part
  std::string styles;          // empty: no styles part
  std::string workbook_pr;     // attributes of <workbookPr>
};

inline Entries workbook_entries(const WorkbookParts& p) {
  std::string ns = kMainNs, rns = kRelNs;
  Entries e;
  e.emplace_back("[Content_Types].xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  e.emplace_back("_rels/.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                 "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                 "Type=\"" + rns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  e.emplace_back("xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + ns +
                                        "\" xmlns:r=\"" + rns + "\"><workbookPr " + p.workbook_pr +
                                        "/><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + rns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  if (!p.shared_strings.empty())
    rels += "<Relationship Id=\"rId2\" Type=\"" + rns + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  if (!p.styles.empty()) rels += "<Relationship Id=\"rId3\" Type=\"" + rns + "/styles\" Target=\"styles.xml\"/>";
  rels += "</Relationships>";
  e.emplace_back("xl/_rels/workbook.xml.rels", rels);
  e.emplace_back("xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + ns +
                                                 "\"><sheetData>" + p.sheet_data + "</sheetData></worksheet>");
  if (!p.shared_strings.empty())
    e.emplace_back("xl/sharedStrings.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + ns + "\">" + p.shared_strings + "</sst>");
  if (!p.styles.empty())
    e.emplace_back("xl/styles.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + ns + "\">" + p.styles + "</styleSheet>");
  return e;
}

}  // namespace vokmar::imports::testing
