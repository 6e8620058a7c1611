/*
 * Turns parsed JSON bodies and page queries into request records, throwing before a bad one
 * reaches a caller. Each body reader converts the member types with from_json, gathers value-set
 * issues in a local vector, throws them together, and then runs any check that spans members. The
 * page reader treats its inputs differently: numbers out of range are clamped, while an unknown
 * filter is refused. Nothing is stored between calls.
 */
#include "vokmar/scout/records.h"

#include <algorithm>
#include <initializer_list>

#include <boost/json.hpp>

#include "vokmar/campaigns/paging.h"
#include "vokmar/core/text/text.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/http/query_bool.h"

namespace vokmar::scout {
namespace {

namespace json = boost::json;

// The separator depends on position: " or " goes before the last value and a comma before the
// others, so a, b, c gives 'a', 'b' or 'c' and a pair has no comma.
std::string choices_text(std::initializer_list<std::string_view> allowed) {
  std::string out;
  std::size_t i = 0;
  for (auto a : allowed) {
    if (i > 0) out += (i + 1 == allowed.size()) ? " or " : ", ";
    out += '\'';
    out += a;
    out += '\'';
    ++i;
  }
  return "Input should be " + out;
}

// Adds a literal_error at `loc` when `value` is none of `allowed`.
void check_choice(std::vector<http::ValidationIssue>& issues, json::array loc, const std::string& value,
                  std::initializer_list<std::string_view> allowed) {
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return;
  issues.push_back({"literal_error", std::move(loc), choices_text(allowed), json::string(value)});
}

// Kept apart from check_choice so that a reader can test several members first and report every
// bad one in a single refusal. The vector is moved from when this throws.
void throw_if_any(std::vector<http::ValidationIssue>& issues) {
  if (!issues.empty()) throw http::RequestValidationError(std::move(issues));
}

// A record check that fails: one value_error at the body itself.
[[noreturn]] void record_invalid(std::string_view msg, const json::value& body) {
  throw http::RequestValidationError(
      {{"value_error", json::array{"body"}, std::string(msg), http::bounded_input(body)}});
}


}  // namespace

StartScoutRequest read_start_request(const json::value& body) {
  auto r = http::from_json<StartScoutRequest>(body);
  std::vector<http::ValidationIssue> issues;
  check_choice(issues, {"body", "target_kind"}, r.target_kind, {"companies", "people"});
  throw_if_any(issues);
  // The null test must come first, as it guards the dereference. The count matters in people mode
  // only: with "companies" a target_count of 0 passes, with "people" null, 0 and -2 are refused
  // and 1 is accepted.
  if (r.target_kind == "people" && (!r.target_count || *r.target_count < 1))
    record_invalid(PEOPLE_MODE_NEEDS_TARGET, body);
  return r;
}

PatchScoutContactRequest read_patch_request(const json::value& body) {
  auto r = http::from_json<PatchScoutContactRequest>(body);
  std::vector<http::ValidationIssue> issues;
  check_choice(issues, {"body", "status"}, r.status, {"included", "excluded"});
  throw_if_any(issues);
  return r;
}

BulkScoutContactsRequest read_bulk_request(const json::value& body) {
  auto r = http::from_json<BulkScoutContactsRequest>(body);
  std::vector<http::ValidationIssue> issues;
  check_choice(issues, {"body", "status"}, r.status, {"included", "excluded"});
  // These issues join the one for status, so a body with a bad status and a bad email_kind gets
  // both back. A null member is skipped, since it sets no constraint.
  if (r.where) {
    if (r.where->email_kind)
      check_choice(issues, {"body", "where", "email_kind"}, *r.where->email_kind, {"generic", "personal"});
    if (r.where->current_status)
      check_choice(issues, {"body", "where", "current_status"}, *r.where->current_status, {"included", "excluded"});
  }
  throw_if_any(issues);
  // Equal flags mean both selectors or neither. An empty `where` object counts as present, an
  // explicit null as absent.
  if (r.ids.has_value() == r.where.has_value()) record_invalid(EXACTLY_ONE_SELECTOR, body);
  // none_of is true for an empty list, so [] and ["", "   "] are both refused. One non-blank id is
  // enough: [" a ", ""] passes, and the ids are returned unstripped, blanks included.
  if (r.ids && std::none_of(r.ids->begin(), r.ids->end(),
                            [](const std::string& id) { return !core::text::strip(id).empty(); }))
    record_invalid(IDS_EMPTY, body);
  return r;
}

std::string_view to_string(ContactsFilter filter) {
  switch (filter) {
    case ContactsFilter::personal: return "personal";
    case ContactsFilter::generic: return "generic";
    case ContactsFilter::included: return "included";
    case ContactsFilter::excluded: return "excluded";
    case ContactsFilter::all: break;
  }
  return "all";
}

ContactsPageQuery clamp_page(ContactsPageQuery q) {
  q.offset = std::max<std::int64_t>(q.offset, 0);
  // The upper bound is applied first, then the floor of 1: 600 becomes 500, while 0 and -4 become
  // 1.
  q.limit = std::max<std::int64_t>(1, std::min(q.limit, CONTACTS_PAGE_MAX));
  return q;
}

ContactsPageQuery read_page_query(const http::RequestContext& ctx) {
  ContactsPageQuery q;
  q.offset = campaigns::query_int(ctx, "offset", 0);
  q.limit = campaigns::query_int(ctx, "limit", CONTACTS_PAGE_DEFAULT);
  if (auto raw = ctx.query("filter")) {
    static constexpr ContactsFilter all[] = {ContactsFilter::all, ContactsFilter::personal, ContactsFilter::generic,
                                             ContactsFilter::included, ContactsFilter::excluded};
    // Matching goes through to_string, so the accepted spellings are the ones it returns. The
    // comparison is exact, and a different letter case is refused.
    const auto* hit = std::find_if(std::begin(all), std::end(all), [&](ContactsFilter f) { return to_string(f) == *raw; });
    if (hit == std::end(all)) {
      json::object problem{{"type", "enum"},
                           {"loc", json::array{"query", "filter"}},
                           {"msg", "Input should be 'all', 'personal', 'generic', 'included' or 'excluded'"},
                           {"input", *raw}};
      throw http::UnprocessableEntity(json::array{problem});
    }
    q.filter = *hit;
  }
  q.hide_excluded = http::query_bool(ctx, "hide_excluded", false);
  return clamp_page(q);
}

}  // namespace vokmar::scout
