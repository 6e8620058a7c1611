#pragma once
// Which e-mail domains belong to mail providers rather than to companies: public free-mail
// services and Italian certified-mail (PEC) services. Every function takes a domain (the part
// after the at-sign), never raises and keeps no state.

#include <array>
#include <string>
#include <string_view>

namespace vokmar::core::ingestion::email_domains {

// Consumer mail services for an Italian and European clientele; matched exactly against the
// canonical host (sub-domains do not match).
extern const std::array<std::string_view, 43> FREE_EMAIL_DOMAINS;
// Large webmail providers under any top-level domain; matched as a prefix of the canonical host.
extern const std::array<std::string_view, 4> FREE_EMAIL_PREFIXES;
// Host-name fragments of Italian certified-mail services; matched anywhere in the canonical host.
extern const std::array<std::string_view, 3> PEC_PROVIDER_SUBSTRINGS;

// Trimmed, lower-cased, one leading "www." removed; nothing else changes.
std::string canonical(std::string_view domain);

// True when the host has "pec" as its first or an inner label, or holds a provider fragment.
bool is_pec_domain(std::string_view domain);

// True for free-mail and certified-mail domains, which say nothing about a company.
bool is_provider_domain(std::string_view domain);

}  // namespace vokmar::core::ingestion::email_domains
