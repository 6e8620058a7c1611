// The workbook reader (.xlsx, .xlsm: zip archive + worksheet XML) of prospect imports. An input
// that starts like a zip archive is read as the file itself; any other input is split into the
// XML parts of a workbook, which are packed into an archive first, so that the parsing of the
// parts is reached as often as the reading of the archive. Small pieces and two threads, so that
// the cutting of the worksheet into pieces parsed apart is exercised as well as the single parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/xlsx_reader.h"

namespace {

// The members of a workbook package, in the order the assembled input gives them.
constexpr const char* kParts[] = {"_rels/.rels",         "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                  "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = vokmar::fuzz::scratch_path(".xlsx");
  if (bytes.starts_with("PK")) {
    vokmar::fuzz::write_scratch(bytes, ".xlsx");
  } else {
    FuzzedDataProvider in(data, size);
    std::vector<std::pair<std::string, std::string>> members;
    for (const char* name : kParts) members.emplace_back(name, in.ConsumeRandomLengthString());
    if (!vokmar::fuzz::write_zip(path, members)) return 0;
  }
  vokmar::imports::XlsxOptions options;
  options.threads = 2;
  options.piece_bytes = 512;
  try {
    (void)vokmar::imports::read_xlsx(path, ".xlsx", options);
  } catch (const vokmar::core::ingestion::SpreadsheetError&) {
  }
  return 0;
}
