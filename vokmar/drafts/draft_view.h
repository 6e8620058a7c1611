#pragma once
// How drafts and research records are shown by the review routes: every stored field in its JSON
// form, plus what the review screen needs on top (the body's word count, the decoded research
// lists).

#include <cstdint>
#include <string_view>

#include <boost/json/object.hpp>

#include "vokmar/models/research.h"

namespace vokmar::drafts {

// The number of maximal runs of non-white-space characters (Python's white space) in `body`.
std::int64_t word_count(std::string_view body);

// Every field of the draft, then `word_count` of its body.
boost::json::object serialize_draft(const models::Draft& draft);

// Every field of the research record, with the decoded lists: `signals`, `flags` and `facts`
// added after the fields, `sources` and `candidates` replaced in place by their lists. A list
// that cannot be decoded is shown empty; the others are not affected.
boost::json::object serialize_research(const models::Research& research);

}  // namespace vokmar::drafts
