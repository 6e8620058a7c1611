// The legacy binary workbook reader (.xls) of prospect imports, on any file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/xls_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = vokmar::fuzz::write_scratch(bytes, ".xls");
  try {
    (void)vokmar::imports::read_xls(path);
  } catch (const vokmar::core::ingestion::SpreadsheetError&) {
  }
  return 0;
}
