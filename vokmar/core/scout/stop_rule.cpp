#include "vokmar/core/scout/stop_rule.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "vokmar/core/scout/contacts.h"
#include "vokmar/core/scout/extract.h"

namespace vokmar::core::scout {

namespace {

struct Remembered {
  FetchedPage page;
  std::vector<ExtractedContact> contacts;
};

}  // namespace

bool _is_usable_page(const FetchedPage& page) noexcept { return page.status == 200 && !page.html.empty(); }

std::vector<FetchedPage> _usable_pages(const std::vector<FetchedPage>& pages) {
  std::vector<FetchedPage> out;
  for (const FetchedPage& page : pages)
    if (_is_usable_page(page)) out.push_back(page);
  return out;
}

ShouldStop _should_stop_for(const CandidateCompany& company, int personal_needed) {
  auto memo = std::make_shared<std::map<std::string, Remembered>>();
  auto page_contacts = [company, memo](const FetchedPage& page) -> const std::vector<ExtractedContact>& {
    if (auto found = memo->find(page.url); found != memo->end() && found->second.page == page)
      return found->second.contacts;
    std::vector<ExtractedContact> contacts;
    if (_is_usable_page(page)) contacts = extract_contacts({page}, company, false);
    Remembered& slot = (*memo)[page.url];
    slot = Remembered{page, std::move(contacts)};
    return slot.contacts;
  };
  return [page_contacts = std::move(page_contacts), personal_needed](const std::vector<FetchedPage>& pages) {
    if (pages.empty()) return false;
    std::vector<ExtractedContact> collected;
    for (const FetchedPage& page : pages) {
      const std::vector<ExtractedContact>& contacts = page_contacts(page);
      collected.insert(collected.end(), contacts.begin(), contacts.end());
    }
    int n_personal = 0;
    int n_generic = 0;
    for (const ExtractedContact& c : dedupe_by_email(std::move(collected))) {
      if (c.email_kind == "personal") ++n_personal;
      if (c.email_kind == "generic") ++n_generic;
    }
    return n_personal >= personal_needed || (n_personal >= 1 && n_generic >= 1);
  };
}

}  // namespace vokmar::core::scout
