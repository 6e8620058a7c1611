// The request records of the scout routes: defaults, value sets, the two record checks with
// their texts, explicit nulls, and the clamp of the contacts page.
#include "vokmar/scout/records.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "vokmar/http/json_body.h"

namespace vokmar::scout {
namespace {

namespace json = boost::json;

// The message of the one refusal, or "" when the body passes.
template <class F>
std::string refusal(F read, const char* body) {
  try {
    read(json::parse(body));
    return "";
  } catch (const http::RequestValidationError& e) {
    // This expectation doesn't stop the function, so the next line still runs with no issues and
    // needs its own empty check. It then returns "?", which can't be mistaken for the "" of a body
    // that passes. Exceptions of other types aren't caught here and fail the test.
    EXPECT_EQ(e.issues().size(), 1u) << body;
    return e.issues().empty() ? "?" : e.issues()[0].type + ": " + e.issues()[0].msg;
  }
}

TEST(ScoutRecords, StartDefaults) {
  // Only query_text is required. The unknown member shows that extra members are ignored, not
  // refused.
  const auto r = read_start_request(json::parse(R"({"query_text": "studi dentistici", "unknown": 1})"));
  EXPECT_EQ(r.target_role, "");
  EXPECT_EQ(r.zone, "");
  EXPECT_EQ(r.purpose, "");
  EXPECT_EQ(r.max_companies, 100);
  EXPECT_FALSE(r.one_per_company);
  EXPECT_TRUE(r.include_generic);
  EXPECT_TRUE(r.include_personal);
  EXPECT_FALSE(r.dry_run);
  EXPECT_TRUE(r.exclude_known);
  EXPECT_EQ(r.target_kind, "companies");
  EXPECT_FALSE(r.target_count.has_value());
}

TEST(ScoutRecords, StartChecks) {
  const std::string people = std::string("value_error: ") + PEOPLE_MODE_NEEDS_TARGET;
  // Each row pairs a body with the refusal it must give, "" meaning accepted. The counts 0 and 1
  // mark the edge of the people check, and the max_companies rows show that the reader sets no
  // range on it. The last row breaks two rules, a missing query_text and people mode without a
  // count, yet expects only the first, because member conversion throws before the record check is
  // reached.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"query_text": "q", "target_kind": "people"})", people},
      {R"({"query_text": "q", "target_kind": "people", "target_count": null})", people},
      {R"({"query_text": "q", "target_kind": "people", "target_count": 0})", people},
      {R"({"query_text": "q", "target_kind": "people", "target_count": -2})", people},
      {R"({"query_text": "q", "target_kind": "people", "target_count": 1})", ""},
      {R"({"query_text": "q", "target_kind": "companies", "target_count": 0})", ""},
      {R"({"query_text": "q", "max_companies": 0})", ""},
      {R"({"query_text": "q", "max_companies": 1000000})", ""},
      {R"({"query_text": "q", "target_kind": "persone"})", "literal_error: Input should be 'companies' or 'people'"},
      {R"({"target_kind": "people"})", "missing: Field required"},
  };
  for (const auto& [body, msg] : cases) EXPECT_EQ(refusal(read_start_request, body), msg) << body;
}

TEST(ScoutRecords, BulkChecks) {
  const std::string one = std::string("value_error: ") + EXACTLY_ONE_SELECTOR;
  const std::string empty = std::string("value_error: ") + IDS_EMPTY;
  // The first three rows cover neither selector, two explicit nulls, and both at once, where the
  // empty `where` still counts as one. The last two reach the value sets, which are tested before
  // the selector rule.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"status": "excluded"})", one},
      {R"({"status": "excluded", "ids": null, "where": null})", one},
      {R"({"status": "excluded", "ids": ["a"], "where": {}})", one},
      {R"({"status": "excluded", "ids": []})", empty},
      {R"({"status": "excluded", "ids": ["", "   "]})", empty},
      {R"({"status": "excluded", "ids": [" a ", ""]})", ""},
      {R"({"status": "included", "where": {}})", ""},
      {R"({"status": "included", "where": {"email_kind": "personal", "current_status": "excluded"}})", ""},
      {R"({"status": "included", "where": {"email_kind": "pec"}})", "literal_error: Input should be 'generic' or 'personal'"},
      {R"({"status": "maybe", "ids": ["a"]})", "literal_error: Input should be 'included' or 'excluded'"},
  };
  for (const auto& [body, msg] : cases) EXPECT_EQ(refusal(read_bulk_request, body), msg) << body;
  // An empty `where` must come back as present with null members, because that is how a caller
  // selects every row of the run. Were it read as absent, the body would have no selector at all.
  const auto r = read_bulk_request(json::parse(R"({"status": "included", "where": {}})"));
  ASSERT_TRUE(r.where.has_value());
  EXPECT_FALSE(r.where->email_kind.has_value());
  EXPECT_FALSE(r.where->current_status.has_value());
}

// The same status set as in the bulk request, but here status is the sole member, so an empty
// object fails as a missing field before any value is compared.
TEST(ScoutRecords, PatchStatusValueSet) {
  EXPECT_EQ(refusal(read_patch_request, R"({"status": "included"})"), "");
  EXPECT_EQ(refusal(read_patch_request, R"({"status": "pec"})"), "literal_error: Input should be 'included' or 'excluded'");
  EXPECT_EQ(refusal(read_patch_request, R"({})"), "missing: Field required");
}

TEST(ScoutRecords, PageClamp) {
  // Order within a tuple: offset, limit, expected offset, expected limit. The rows pass each bound
  // on both sides, for example -5 and 600 giving 0 and 500, and {0, 100} and {7, 1} show that
  // values in range stay as they are.
  const std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> cases[] = {
      {0, 0, 0, 1}, {-5, 600, 0, 500}, {-3, 1000, 0, 500}, {7, 1, 7, 1}, {10, -4, 10, 1}, {0, 100, 0, 100}};
  for (const auto& [offset, limit, want_offset, want_limit] : cases) {
    const auto q = clamp_page({.offset = offset, .limit = limit});
    EXPECT_EQ(q.offset, want_offset);
    EXPECT_EQ(q.limit, want_limit);
  }
}

}  // namespace
}  // namespace vokmar::scout
