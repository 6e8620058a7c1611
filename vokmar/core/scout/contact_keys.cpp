/*
 * Derives two facts from a contact's text: whether its address is certified mail, and which key
 * groups it with others of the same company. Both work on lower-cased text, so letter case never
 * separates two contacts.
 */
#include "vokmar/core/scout/contact_keys.h"

#include "vokmar/core/ingestion/email_domains.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

bool looks_like_pec(std::string_view email) {
  const std::string lowered = text::lower(email);
  const auto at = lowered.find('@');
  if (at == std::string::npos || at + 1 == lowered.size()) return false;
  // Compared whole, so "specchio" and "pec.info" fall through to the domain rule.
  if (std::string_view(lowered).substr(0, at) == "pec") return true;
  return ingestion::email_domains::is_pec_domain(std::string_view(lowered).substr(at + 1));
}

std::string company_key_for(std::string_view website, std::string_view company_name) {
  const std::string_view site = text::strip(website);
  // A site of only spaces counts as missing, and the name is used instead.
  if (!site.empty()) {
    std::string key = registrable_domain(domain_of_url(site));
    return key.empty() ? text::lower(site) : key;
  }
  return text::lower(text::strip(company_name));
}

std::string company_key(const ExtractedContact& contact) {
  return company_key_for(contact.website, contact.company_name);
}

}  // namespace vokmar::core::scout
