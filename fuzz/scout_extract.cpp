// The scout's reading of a company page: whatever the page holds, nothing crashes; at most one
// record per address, only accepted addresses of the site or of free mail, at most 12 generic
// ones, personal records always named, every record under one company name, and the very records
// that reading every candidate's record whole gives.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/scout_plain_reading.h"
#include "vokmar/core/scout/contacts.h"
#include "vokmar/core/scout/extract.h"
#include "vokmar/core/text/text.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

void require(bool condition) {
  if (!condition) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string html = text::to_valid_utf8(input.substr(0, 512 * 1024));
  const scout::CandidateCompany company{.name = "Zambrin", .domain = "zambrin.it", .url = "https://zambrin.it"};
  const std::vector<scout::FetchedPage> pages{{"https://zambrin.it/", 200, html},
                                              {"https://zambrin.it/contatti", 200, html.substr(0, html.size() / 2)}};
  const std::vector<scout::ExtractedContact> contacts = scout::extract_contacts(pages, company, false);
  std::set<std::string> seen;
  std::size_t generic = 0;
  for (const scout::ExtractedContact& c : contacts) {
    require(seen.insert(text::lower(c.email)).second);
    require(scout::_is_valid_email(c.email));
    require(c.email_kind != "personal" || !c.full_name.empty());
    require(c.company_name == contacts.front().company_name);
    if (c.email_kind == "generic") ++generic;
  }
  require(generic <= scout::_MAX_GENERIC_PER_SITE);
  require(contacts == vokmar::testing::plainly_read_contacts(pages, company));
  return 0;
}
