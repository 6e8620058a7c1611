/*
 * Both predicates first reduce the domain to one canonical host and then test it against fixed
 * lists, from exact names to prefixes to fragments. A certified-mail host also counts as a
 * provider, because `is_provider_domain` ends by asking `is_pec_domain`. Empty or blank input
 * gives false from both.
 */
#include "vokmar/core/ingestion/email_domains.h"

#include <algorithm>

#include "vokmar/core/text/text.h"

namespace vokmar::core::ingestion::email_domains {

const std::array<std::string_view, 43> FREE_EMAIL_DOMAINS = {
    // international webmail
    "gmail.com",
    "googlemail.com",
    "yahoo.com",
    "yahoo.it",
    "ymail.com",
    "hotmail.com",
    "hotmail.it",
    "outlook.com",
    "outlook.it",
    "live.com",
    "live.it",
    "msn.com",
    "icloud.com",
    "me.com",
    "mac.com",
    "aol.com",
    "protonmail.com",
    "proton.me",
    "tutanota.com",
    "zoho.com",
    "mail.com",
    "yandex.com",
    // other European providers
    "gmx.com",
    "gmx.net",
    "gmx.de",
    "web.de",
    "t-online.de",
    "orange.fr",
    "wanadoo.fr",
    "free.fr",
    "laposte.net",
    // Italian providers
    "libero.it",
    "virgilio.it",
    "alice.it",
    "tin.it",
    "tim.it",
    "tiscali.it",
    "fastwebnet.it",
    "email.it",
    "inwind.it",
    "iol.it",
    "teletu.it",
    "vodafone.it",
};

// The closing period makes the prefix cover a whole label: "yahoo.co.uk" matches, "yahoomail.com"
// does not.
const std::array<std::string_view, 4> FREE_EMAIL_PREFIXES = {"gmail.", "yahoo.", "hotmail.", "outlook."};

const std::array<std::string_view, 3> PEC_PROVIDER_SUBSTRINGS = {"legalmail", "arubapec", "postacert"};

std::string canonical(std::string_view domain) {
  std::string host = text::lower(text::strip(domain));
  if (host.rfind("www.", 0) == 0) host.erase(0, 4);
  return host;
}

bool is_pec_domain(std::string_view domain) {
  std::string host = canonical(domain);
  if (host.empty()) return false;
  // The periods keep "pecora.it" out, and "ditta.pec" fails too because nothing follows its last
  // label.
  if (host.rfind("pec.", 0) == 0 || host.find(".pec.") != std::string::npos) return true;
  return std::any_of(PEC_PROVIDER_SUBSTRINGS.begin(), PEC_PROVIDER_SUBSTRINGS.end(),
                     [&](std::string_view fragment) { return host.find(fragment) != std::string::npos; });
}

bool is_provider_domain(std::string_view domain) {
  std::string host = canonical(domain);
  if (host.empty()) return false;
  if (std::find(FREE_EMAIL_DOMAINS.begin(), FREE_EMAIL_DOMAINS.end(), host) != FREE_EMAIL_DOMAINS.end())
    return true;
  if (std::any_of(FREE_EMAIL_PREFIXES.begin(), FREE_EMAIL_PREFIXES.end(),
                  [&](std::string_view prefix) { return host.rfind(prefix, 0) == 0; })) {
    return true;
  }
  return is_pec_domain(host);
}

}  // namespace vokmar::core::ingestion::email_domains
