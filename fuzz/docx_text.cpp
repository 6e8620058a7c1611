// Text of DOCX briefs (zip archive + WordprocessingML). An input that starts like a zip archive is
// read as the document itself; any other input is split into the package relationships and the
// main document part, which are packed into an archive first, so that the XML reading is reached
// as often as the archive reading.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "vokmar/briefs/docx_text.h"
#include "vokmar/briefs/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string packed;
  if (!bytes.starts_with("PK")) {
    FuzzedDataProvider in(data, size);
    std::vector<std::pair<std::string, std::string>> members;
    members.emplace_back("_rels/.rels", in.ConsumeRandomLengthString());
    members.emplace_back("word/document.xml", in.ConsumeRandomLengthString());
    members.emplace_back("[Content_Types].xml", in.ConsumeRandomLengthString());
    const std::string& path = vokmar::fuzz::scratch_path(".docx");
    if (!vokmar::fuzz::write_zip(path, members)) return 0;
    std::ifstream f(path, std::ios::binary);
    packed.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    bytes = packed;
  }
  try {
    (void)vokmar::briefs::extract_docx(bytes);
  } catch (const vokmar::briefs::DocumentReadError&) {
  }
  return 0;
}
