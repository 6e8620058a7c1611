#pragma once
// /api/prospects: the contacts book shared by all operators: the flat list, the search, the paged
// book, one contact's record, edit, deletion and last prompt, the research actions on a contact
// (refresh, choice among homonyms, view and edit, chat), its campaign links, and the import of a
// file of the input directory. Reading needs no access check; changing a contact, spending a
// search or model call on it, deleting it and writing participations pass the access checks first.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vokmar/http/router.h"

namespace vokmar::prospects {

inline constexpr const char* PROSPECT_NOT_FOUND_DETAIL = "Prospect non trovato";

// An integer query parameter (Python's int() of the text, within 64 bits), or `fallback` when
// absent; any other text, a value beyond 64 bits included, is refused with 422.
std::int64_t query_integer(const http::RequestContext& ctx, std::string_view name, std::int64_t fallback);

http::Router router();

}  // namespace vokmar::prospects
