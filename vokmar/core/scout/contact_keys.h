#pragma once
// How stored scout contacts are told apart: the company a contact belongs to within a run, and
// the certified-mail recheck every address passes before it is stored or re-included. Pure.

#include <string>
#include <string_view>

#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// Whether the address is a certified-mail box: lower-cased and cut at its first "@"; false
// without "@" or with nothing after it; true for the local part "pec" exactly, otherwise the
// certified-mail domain rule applied to the part after the first "@".
bool looks_like_pec(std::string_view email);

// The company key: the registrable domain of the site's host; the trimmed, lower-cased site when
// that gives nothing; without a site, the trimmed, lower-cased company name.
std::string company_key_for(std::string_view website, std::string_view company_name);
std::string company_key(const ExtractedContact& contact);

}  // namespace vokmar::core::scout
