// The scout's reading of a page's structured data: whatever the page holds, nothing crashes and
// no walk runs away; every organisation has a name and domain hints holding a dot; the contact
// records built from it carry accepted addresses, a confidence of the scale, and a name whenever
// they are personal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/scout/contacts.h"
#include "vokmar/core/scout/jsonld.h"
#include "vokmar/core/scout/structured_contacts.h"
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

  // Once as a whole page, once as the body of one block.
  for (const std::string& page : {html, "<script type=\"application/ld+json\">" + html + "</script>"}) {
    const scout::_StructuredData d = scout::_structured_data(page);
    for (const scout::_StructuredOrg& org : d.orgs) {
      require(!org.name.empty());
      for (const std::string& hint : org.domain_hints) require(hint.find('.') != std::string::npos);
    }
    const scout::CandidateCompany company{.name = "Zambrin", .domain = "zambrin.it", .url = "https://zambrin.it"};
    const scout::FetchedPage fetched{.url = "https://zambrin.it/", .status = 200, .html = ""};
    for (const scout::ExtractedContact& c : scout::_structured_contacts(d, company, fetched, "")) {
      require(scout::_is_valid_email(c.email));
      require(c.confidence == 50 || c.confidence == 60 || c.confidence == 80);
      require(c.email_kind != "personal" || !c.full_name.empty());
    }
  }
  return 0;
}
