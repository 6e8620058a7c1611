// The site stop rule over pages read one after the other, and the dry-run fetcher's pages for a
// base address: whatever the pages and the address hold, nothing crashes; the predicate that
// remembers the pages it has seen answers as a new one would over the same pages, also when a
// known address comes back with other content; and the dry-run pages are two at most, on one
// https address each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/core/scout/mock_fetcher.h"
#include "vokmar/core/scout/stop_rule.h"
#include "vokmar/core/text/text.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  const std::string input = text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size).substr(0, 256 * 1024));
  // The first line is a base address; the rest are pages separated by form feeds, each read under
  // one of three addresses so that addresses come back.
  const std::size_t eol = input.find('\n');
  const std::string base = input.substr(0, eol);
  try {
    const std::vector<scout::FetchedPage> mock = scout::mock_pages(base, 6);
    require(mock.size() == 2);
    for (const scout::FetchedPage& page : mock) require(page.url.starts_with("https://") && page.status == 200);
  } catch (const ValueError&) {
  }

  const scout::CandidateCompany company{.name = "Zambrin", .domain = "zambrin.it", .url = "https://zambrin.it"};
  const scout::ShouldStop remembering = scout::_should_stop_for(company, 1 + static_cast<int>(size % 2));
  std::vector<scout::FetchedPage> read;
  std::size_t start = eol == std::string::npos ? input.size() : eol + 1;
  while (start < input.size() && read.size() < 8) {
    const std::size_t end = std::min(input.find('\f', start), input.size());
    const std::string html = input.substr(start, end - start);
    const std::string path = read.size() % 3 == 0 ? "/" : read.size() % 3 == 1 ? "/contatti" : "/team";
    read.push_back({"https://zambrin.it" + path, html.size() % 5 == 0 ? 404 : 200, html});
    const scout::ShouldStop fresh = scout::_should_stop_for(company, 1 + static_cast<int>(size % 2));
    require(remembering(read) == fresh(read));
    start = end + 1;
  }
  return 0;
}
