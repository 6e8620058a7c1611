// The legacy binary workbook reader (.xls) of prospect imports, on any file: the compound file
// (allocation tables, directory, mini stream) and the workbook records are read in this process,
// so a read outside the buffers or an endless walk shows here. Seeds: workbooks saved by
// LibreOffice, small streams (in the mini stream) and a large one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/xls_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)vokmar::imports::read_xls_bytes(bytes);
  } catch (const vokmar::core::ingestion::SpreadsheetError&) {
  }
  return 0;
}
