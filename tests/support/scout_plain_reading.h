/*
 * Each usable page goes through two passes: the first gathers and validates address candidates,
 * the second builds a contact for each accepted one. PlainRoles sits between them because a role
 * window depends on the neighbouring addresses, so the page's full list must exist first. Contacts
 * and parsed pages accumulate across pages, and the site-wide steps run after the last page.
 */
#pragma once
// A site's contacts read the plain way, for checking extract_contacts: every candidate's record
// built whole from its name window (cut from the page's code points) and its role text (read
// byte by byte, tests/support/scout_plain_roles.h), then one de-duplication, the ownership
// filter, the generic cap and the site's name on every record.

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/scout_plain_roles.h"
#include "vokmar/core/scout/contacts.h"
#include "vokmar/core/scout/extract.h"
#include "vokmar/core/scout/jsonld.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/scout/recognition.h"
#include "vokmar/core/scout/site_identity.h"
#include "vokmar/core/scout/structured_contacts.h"
#include "vokmar/core/text/text.h"

namespace vokmar::testing {

inline std::vector<core::scout::ExtractedContact> plainly_read_contacts(const std::vector<core::scout::FetchedPage>& pages,
                                                                        const core::scout::CandidateCompany& company) {
  using namespace core::scout;
  namespace text = core::text;
  std::vector<ExtractedContact> collected;
  ParsedPages parsed;
  for (const FetchedPage& p : pages) {
    if (p.status != 200 || p.html.empty()) continue;
    _StructuredData structured = _structured_data(p.html);
    std::string phone = _first_phone(p.html);
    // The number found in the page itself wins; the structured data's organisation phones are only
    // a fallback.
    if (phone.empty()) phone = _first_valid_phone(structured.org_phones);
    for (const ExtractedContact& c : _structured_contacts(structured, company, p, phone)) collected.push_back(c);
    std::vector<std::tuple<std::string, std::size_t, std::size_t>> candidates;  // raw, start, end of the match
    for (const auto& m : mailto_pattern().find_all(p.html)) {
      const std::string list(m.group(1));
      std::size_t from = 0;
      for (std::size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        candidates.emplace_back(std::string(text::strip(list.substr(from, comma - from))), m.start(), m.end());
      candidates.emplace_back(std::string(text::strip(list.substr(from))), m.start(), m.end());
    }
    for (const auto& m : email_pattern().find_all(p.html))
      candidates.emplace_back(std::string(m.group()), m.start(), m.end());
    const std::u32string cps = text::to_code_points(p.html);
    // The code points that start before each byte offset.
    std::vector<std::size_t> before(p.html.size() + 1, 0);
    // UTF-8 continuation bytes (10xxxxxx) add nothing, so a byte offset maps to an index into cps.
    // For "aè@" the entries are 0, 1, 2, 2, 3: the "@" at byte 3 is code point 2.
    for (std::size_t i = 0; i < p.html.size(); ++i)
      before[i + 1] = before[i] + ((static_cast<unsigned char>(p.html[i]) & 0xC0) != 0x80 ? 1 : 0);
    const auto spans = _placeholder_spans(p.html);
    std::vector<std::pair<std::string, std::size_t>> found;
    std::vector<PlainRoles::Address> addresses;
    for (const auto& [raw, position, end] : candidates) {
      if (_inside_spans(position, spans)) continue;
      std::string email = _normalize_email(raw);
      if (!_is_valid_email(email)) continue;
      // The address is copied here before the next line moves it away.
      addresses.push_back({position, end, email});
      found.emplace_back(std::move(email), position);
    }
    const PlainRoles roles(p.html, std::move(addresses));
    for (const auto& [email, position] : found) {
      const std::size_t at = before[position];
      // Clamping at 0 keeps the unsigned subtraction from wrapping near the start of the page;
      // substr cuts the far end.
      const std::size_t from = at > _NAME_WINDOW ? at - _NAME_WINDOW : 0;
      const std::string window = strip_tags(text::from_code_points(cps.substr(from, at + _NAME_WINDOW - from)));
      ExtractedContact c = _contact_for(email, company, p, phone, window, {});
      c.role = _role_from_context(c.email_kind == "generic" ? roles.label(position, email) : roles.around(position, email));
      collected.push_back(std::move(c));
    }
    // Pages that yielded no contact are kept too, since the site's name is worked out from all
    // parsed pages.
    parsed.emplace_back(p, std::move(structured));
  }
  std::vector<ExtractedContact> out;
  std::size_t generic = 0;
  // The counter rises only for generic contacts that survived de-duplication and the ownership
  // filter, so dropped ones use up none of the cap.
  for (ExtractedContact& c : _filter_by_site_domain(dedupe_by_email(collected), company.domain).kept)
    if (c.email_kind != "generic" || ++generic <= _MAX_GENERIC_PER_SITE) out.push_back(std::move(c));
  const std::string identity = _site_identity_from(parsed, company);
  for (ExtractedContact& c : out) c.company_name = identity;
  return out;
}

}  // namespace vokmar::testing
