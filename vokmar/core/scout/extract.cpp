#include "vokmar/core/scout/extract.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/contacts.h"
#include "vokmar/core/scout/jsonld.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/scout/recognition.h"
#include "vokmar/core/scout/role_windows.h"
#include "vokmar/core/scout/site_identity.h"
#include "vokmar/core/scout/structured_contacts.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

namespace regex = text::regex;

namespace {

// strip_tags of the raw page from `before` code points ahead of `pos` up to `after` code points
// past it.
std::string window(std::string_view html, std::size_t pos, std::size_t before, std::size_t after) {
  const std::size_t from = code_points_back(html, pos, before);
  const std::size_t to = code_points_forward(html, pos, after);
  return strip_tags(html.substr(from, to - from));
}

}  // namespace

const regex::Regex& mailto_pattern() {
  static const regex::Regex re(R"re(href\s*=\s*["']mailto:([^"'?#]+))re", regex::kIgnoreCase);
  return re;
}

namespace {

// One of the site's distinct records. The record of an address that reads no name is the same
// wherever the address stands on its page, and only its address, kind and confidence matter
// until the address is known to be kept: it is built whole only then, from its page.
struct SiteRecord {
  ExtractedContact contact;  // whole, or only address, kind and confidence when `page` is set
  const FetchedPage* page = nullptr;
  const std::string* page_phone = nullptr;
  bool normal_email = false;  // the address is in its normal form, lower case
};

// One record of the site in order of discovery, as an index into the distinct records, with what
// its role is read from once its address is known to be kept: for an address found in a page's
// links or text, the page's role windows and the address's position.
struct Found {
  std::size_t record = 0;
  const RoleWindows* windows = nullptr;  // none: the record came with its role
  std::size_t position = 0;
};

}  // namespace

std::vector<ExtractedContact> extract_contacts(const std::vector<FetchedPage>& pages, const CandidateCompany& company,
                                               bool log) {
  std::vector<SiteRecord> records;
  std::vector<Found> found;
  ParsedPages parsed;
  std::vector<std::unique_ptr<std::string>> page_phones;  // stable, for the records built late
  std::vector<std::unique_ptr<RoleWindows>> page_windows;
  for (const FetchedPage& page : pages) {
    if (page.status != 200 || page.html.empty()) continue;
    _StructuredData structured = _structured_data(page.html);
    const std::string& page_phone = *page_phones.emplace_back(std::make_unique<std::string>(_first_phone(page.html)));
    if (page_phone.empty()) *page_phones.back() = _first_valid_phone(structured.org_phones);
    for (ExtractedContact& c : _structured_contacts(structured, company, page, page_phone)) {
      found.push_back({.record = records.size()});
      records.push_back({.contact = std::move(c)});
    }

    // Views into the page, which outlives them: (raw address, position, end of the match).
    struct Candidate {
      std::string_view raw;
      std::size_t position = 0;
      std::size_t end = 0;
    };
    std::vector<Candidate> candidates;
    mailto_pattern().for_each(page.html, [&candidates](const regex::Match& m) {
      const std::string_view list = m.group(1);
      std::size_t from = 0;
      while (true) {
        const std::size_t comma = list.find(',', from);
        const std::string_view piece = list.substr(from, comma == std::string_view::npos ? list.npos : comma - from);
        candidates.push_back({text::strip(piece), m.start(), m.end()});
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
      return true;
    });
    for (const auto& [start, address] : _email_matches(page.html))
      candidates.push_back({address, start, start + address.size()});
    RoleWindows& windows = *page_windows.emplace_back(std::make_unique<RoleWindows>(page.html));
    const auto placeholder_spans = _placeholder_spans(page.html);
    // An address written in a link is met again in the text: it is judged once per page.
    struct Accepted {
      std::string email;
      std::string kind;
      bool reads_name = false;
      std::optional<std::size_t> record;  // the page's one record of an address that reads no name
    };
    std::unordered_map<std::string_view, std::optional<Accepted>> accepted;
    found.reserve(found.size() + candidates.size());
    records.reserve(records.size() + candidates.size());
    for (const auto& [raw, position, end] : candidates) {
      if (!placeholder_spans.empty() && _inside_spans(position, placeholder_spans)) continue;
      auto [known, fresh] = accepted.try_emplace(raw);
      if (fresh) {
        std::string normal = _normalize_email(raw);
        if (_is_valid_email(normal)) {
          std::string kind = classify_email_kind(normal);
          const bool reads_name = _reads_name_window(normal, kind);
          known->second = Accepted{std::move(normal), std::move(kind), reads_name, std::nullopt};
        }
      }
      if (!known->second) continue;
      Accepted& address = *known->second;
      windows.add_address(position, end, address.email);
      Found f{.windows = &windows, .position = position};
      if (address.record) {
        f.record = *address.record;
      } else if (address.reads_name) {
        // The name decides the record's kind and confidence, so it is read now.
        f.record = records.size();
        records.push_back({.contact = _contact_for_kind(address.email, address.kind, company, page, page_phone,
                                                        window(page.html, position, _NAME_WINDOW, _NAME_WINDOW), {}),
                           .normal_email = true});
      } else {
        f.record = records.size();
        address.record = f.record;
        records.push_back({.contact = {.email = address.email, .email_kind = address.kind,
                                       .confidence = _CONFIDENCE_DEFAULT},
                           .page = &page,
                           .page_phone = &page_phone,
                           .normal_email = true});
      }
      found.push_back(f);
    }
    windows.finish();
    parsed.emplace_back(page, std::move(structured));
  }

  // Which addresses survive the de-duplication, the ownership filter and the cap depends on the
  // records' addresses, kinds and confidences alone, and a record met again changes none of
  // them. One entry per address (compared in lower case) in order of first appearance, with the
  // record that de-duplication makes it: the first of strictly greatest confidence, whose kind
  // the merged record keeps.
  std::deque<std::string> lowered;
  std::unordered_map<std::string_view, std::size_t> entry_of;
  std::vector<std::size_t> winners;
  std::vector<std::size_t> entry(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ExtractedContact& c = records[i].contact;
    const std::string_view key = records[i].normal_email ? std::string_view(c.email)
                                                         : std::string_view(lowered.emplace_back(text::lower(c.email)));
    const auto [known, fresh] = entry_of.try_emplace(key, winners.size());
    if (fresh)
      winners.push_back(i);
    else if (c.confidence > records[winners[known->second]].contact.confidence)
      winners[known->second] = i;
    entry[i] = known->second;
  }
  std::vector<std::pair<std::string_view, std::string_view>> merged;
  merged.reserve(winners.size());
  for (const std::size_t w : winners) merged.emplace_back(records[w].contact.email, records[w].contact.email_kind);
  const SiteOwnership owned = _site_ownership(merged, company.domain);
  if (owned.dropped != 0 && log)
    log::info("scout.extract.dropped_external", {{"domain", company.domain},
                                                 {"dropped_external", static_cast<std::int64_t>(owned.dropped)},
                                                 {"kept_free_mail", static_cast<std::int64_t>(owned.free_mail_kept)}});
  std::vector<bool> kept_entry(winners.size());
  std::size_t n_generic = 0;
  std::size_t n_capped = 0;
  for (std::size_t e = 0; e < winners.size(); ++e) {
    if (!owned.kept[e]) continue;
    if (merged[e].second == "generic" && ++n_generic > _MAX_GENERIC_PER_SITE)
      ++n_capped;
    else
      kept_entry[e] = true;
  }
  if (n_capped != 0 && log)
    log::info("scout.extract.generic_capped", {{"domain", company.domain},
                                               {"dropped_generic", static_cast<std::int64_t>(n_capped)},
                                               {"kept_generic", static_cast<std::int64_t>(_MAX_GENERIC_PER_SITE)}});

  // Every record of the surviving addresses, now whole and with its role, merged again: the same
  // groups in the same order, so the same records as if each had been built whole from the start.
  std::vector<ExtractedContact> chosen;
  for (const Found& f : found) {
    if (!kept_entry[entry[f.record]]) continue;
    const SiteRecord& r = records[f.record];
    ExtractedContact c = r.page == nullptr ? r.contact
                                           : _contact_for_kind(r.contact.email, r.contact.email_kind, company, *r.page,
                                                               *r.page_phone, {}, {});
    if (f.windows != nullptr) {
      // A mailbox that stays no person's takes a role from its own label only.
      const std::string role_text = c.email_kind == "generic" ? f.windows->label(f.position, c.email)
                                                              : f.windows->around(f.position, c.email);
      if (!role_text.empty()) c.role = _role_from_context(role_text);
    }
    chosen.push_back(std::move(c));
  }
  std::vector<ExtractedContact> contacts = dedupe_by_email(std::move(chosen));

  const std::string identity = _site_identity_from(parsed, company);
  for (ExtractedContact& c : contacts)
    if (c.company_name != identity) c.company_name = identity;
  if (log)
    log::info("scout.extract.site_contacts", {{"domain", company.domain},
                                              {"pages", static_cast<std::int64_t>(pages.size())},
                                              {"contacts", static_cast<std::int64_t>(contacts.size())}});
  return contacts;
}

}  // namespace vokmar::core::scout
