// The CSV reader of prospect imports, with its encoding and separator detection, on any file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "vokmar/core/ingestion/errors.h"
#include "vokmar/imports/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vokmar::imports::detect_separator(bytes.substr(0, bytes.find('\n')));
  const std::string& path = vokmar::fuzz::write_scratch(bytes, ".csv");
  try {
    (void)vokmar::imports::read_csv_robust(path);
  } catch (const vokmar::core::ingestion::SpreadsheetError&) {
  }
  return 0;
}
