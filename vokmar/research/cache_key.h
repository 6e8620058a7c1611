#pragma once
// The key under which a research is stored and found again: the company and the person, so that
// a prospect of the same company and name is served the same research.

#include <string>
#include <string_view>

namespace vokmar::research {

// 16 lower-case hexadecimal digits: the head of the SHA-256 of "company|name", each part
// lower-cased and trimmed (the company as effective_company gives it). When the prospect has no
// real company its e-mail address (trimmed, lower-cased) is appended as a third part, so two
// different people with the same name never share a research.
std::string cache_key(std::string_view company_name, std::string_view full_name, std::string_view email);

}  // namespace vokmar::research
