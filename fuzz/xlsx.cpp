// The workbook reader (.xlsx, .xlsm: zip archive + worksheet XML) of prospect imports, on any
// file. Small pieces and two threads, so that the cutting of the worksheet into pieces parsed
// apart is exercised as well as the single parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = vokmar::fuzz::write_scratch(bytes, ".xlsx");
  vokmar::imports::XlsxOptions options;
  options.threads = 2;
  options.piece_bytes = 512;
  try {
    (void)vokmar::imports::read_xlsx(path, ".xlsx", options);
  } catch (const vokmar::core::ingestion::SpreadsheetError&) {
  }
  return 0;
}
