#pragma once
// Contact records from a page's structured data: first the organisation's own addresses (with
// the role their contact point names), then each declared person's addresses, carrying the
// person's name when the site declares a usable one, the role read from the job title, and the
// person's own telephone or the page's. Same acceptance and classification as addresses read
// from the page itself; no de-duplication here.

#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/scout/jsonld.h"
#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

inline constexpr std::size_t _STRUCTURED_ROLE_MAX = 40;
inline constexpr std::size_t _FULL_NAME_MAX_TAIL = 3;

// Every token a capitalised word ("[A-ZÀ-Þ][a-zà-ÿ']+" whole) and none a name stop word.
bool _valid_name_tokens(const std::vector<std::string>& tokens);
// A person's name field as 2 to 4 capitalised words, or "".
std::string _structured_name(std::string_view raw);
// The role keyword of a job title, else its first 40 characters, trimmed; "" for none.
std::string _structured_role(std::string_view job_title);

std::vector<ExtractedContact> _structured_contacts(const _StructuredData& structured, const CandidateCompany& company,
                                                   const FetchedPage& page, const std::string& page_phone);

}  // namespace vokmar::core::scout
