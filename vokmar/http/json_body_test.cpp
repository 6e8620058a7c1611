/*
 * Checks how request bodies become records or are refused. Cases go through parse_body into a
 * sample record with required, optional and nested members, or straight to parse_json_body when
 * only the raw text matters. Refusals are caught as RequestValidationError and compared by issue
 * type and path, in the order in which the issues were collected. The last test derives a schema
 * from the same record, so changing its members shifts expectations in several tests.
 */
#include "vokmar/http/json_body.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

namespace vokmar::http {
namespace {

struct Recipient {
  std::string email;
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(Recipient, (), (email, name))

struct CreateThing {
  std::string title;
  std::int64_t count = 0;
  bool active = false;
  double ratio = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::vector<Recipient> recipients;
  // Narrower than count where int has 32 bits, so a whole number can fit count and still be out of
  // range here.
  int limit = 50;
  // These members are not std::optional, so leaving them out would be a "missing" issue without
  // this list. note needs no entry, as its type already makes it optional.
  static constexpr std::string_view optional_fields[] = {"limit", "tags", "recipients"};
};
// The order of names here is the order in which members are read, and so the order of the expected
// issues and of the schema's required list.
BOOST_DESCRIBE_STRUCT(CreateThing, (), (title, count, active, ratio, note, tags, recipients, limit))

std::vector<std::string> issue_keys(const RequestValidationError& e) {
  std::vector<std::string> out;
  // Indexes stay bare numbers and names are quoted, so a bad second tag gives
  // string_type@["body","tags",1].
  for (const auto& i : e.issues()) out.push_back(i.type + "@" + boost::json::serialize(i.loc));
  return out;
}

TEST(JsonBodyTest, ReadsAValidBody) {
  // The body mixes the tolerated forms: an integer for a double, null for an optional, an unknown
  // member and a charset after the media type.
  auto t = parse_body<CreateThing>(
      R"({"title":"Ciao","count":3,"active":true,"ratio":1,"note":null,
          "tags":["a","b"],"recipients":[{"email":"x@y.it"}],"extra":1})",
      "application/json; charset=utf-8");
  EXPECT_EQ(t.title, "Ciao");
  EXPECT_EQ(t.count, 3);
  EXPECT_TRUE(t.active);
  EXPECT_DOUBLE_EQ(t.ratio, 1.0);
  EXPECT_FALSE(t.note);
  EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(t.recipients.size(), 1u);
  EXPECT_EQ(t.recipients[0].email, "x@y.it");
  EXPECT_EQ(t.limit, 50);  // absent: keeps its default
}

TEST(JsonBodyTest, IntegersAcceptWholeFloatsOnly) {
  // An empty content type skips the media type check. 2.0 equals its own truncation and is read as
  // 2, while 2.5 does not and is refused.
  EXPECT_EQ(parse_body<CreateThing>(R"({"title":"t","count":2.0,"active":false,"ratio":0})", "").count, 2);
  EXPECT_THROW(parse_body<CreateThing>(R"({"title":"t","count":2.5,"active":false,"ratio":0})", ""),
               RequestValidationError);
  // 1e12 is whole, so it passes the integer test and fails only on the range of limit.
  EXPECT_THROW(
      parse_body<CreateThing>(R"({"title":"t","count":1,"active":false,"ratio":0,"limit":1e12})", ""),
      RequestValidationError);
}

// Literals past the 64-bit range are parsed as rounded doubles; they must not wrap or clamp.
TEST(JsonBodyTest, IntegersBeyondSixtyFourBitsAreOutOfRange) {
  // The literal is pasted in as text so that the parser sees exactly these digits, not a value
  // already rounded by C++.
  auto count_of = [](const std::string& literal) {
    return parse_body<CreateThing>(R"({"title":"t","active":false,"ratio":0,"count":)" + literal + "}", "").count;
  };
  // Both limits are parsed as 64-bit integers, not doubles, so they arrive exact.
  EXPECT_EQ(count_of("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(count_of("-9223372036854775808"), INT64_MIN);
  // The first literal still fits an unsigned 64-bit integer and fails on the signed maximum. The
  // one ending in .0 equals INT64_MIN, but a double of magnitude 2^63 or more is refused because
  // it may be a rounded value.
  for (const char* literal : {"9223372036854775808", "-9223372036854775809", "-9223372036854775808.0",
                              "1e19", "-1e19", "18446744073709551616"}) {
    SCOPED_TRACE(literal);
    try {
      count_of(literal);
      ADD_FAILURE() << "accepted";
    } catch (const RequestValidationError& e) {
      EXPECT_EQ(issue_keys(e), std::vector<std::string>{"int_range@[\"body\",\"count\"]"});
    }
  }
}

// A literal beyond the range of a double would become an infinity that no answer can carry: it
// is refused where the body is read, echoed as the text it was sent as, wherever it stands.
TEST(JsonBodyTest, NumbersBeyondTheDoubleRangeAreRefusedAsText) {
  // 401 digits pass the largest double without any exponent.
  const std::string digits = "1" + std::string(400, '0');
  struct Case {
    std::string body;
    std::string loc;
    std::string input;
  };
  // Quoted text that looks like a huge number, in a value or in a key with an escaped quote, must
  // not be echoed in place of the real literal. The minus sign and 401 digits make 402 characters,
  // so the echo keeps the first 200 (the sign and 199 digits) and adds the dots.
  const Case cases[] = {
      {R"({"term": 1e400})", R"(["body","term"])", "1e400"},
      {R"({"term": -1E+400})", R"(["body","term"])", "-1E+400"},
      {R"({"a": "1e400", "b": [1, 2.5, {"c": 1.5e999}]})", R"(["body","b",2,"c"])", "1.5e999"},
      {R"([0, -)" + digits + "]", R"(["body",1])", "-" + digits.substr(0, 199) + "..."},
      {R"({"x\"1e400": 1e309})", R"(["body","x\"1e400"])", "1e309"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    try {
      parse_json_body(c.body, "application/json");
      ADD_FAILURE() << "accepted";
    } catch (const RequestValidationError& e) {
      const auto detail = e.detail();
      ASSERT_EQ(detail.size(), 1u);
      EXPECT_EQ(detail[0].at("type"), "finite_number");
      EXPECT_EQ(boost::json::serialize(detail[0].at("loc")), c.loc);
      EXPECT_EQ(detail[0].at("input"), boost::json::string(c.input));
      EXPECT_NO_THROW(boost::json::serialize(detail));
    }
  }
  // Small and very large but finite numbers are numbers as before.
  EXPECT_EQ(parse_json_body(R"({"x": 1e-400})", "").at("x").to_number<double>(), 0.0);
  // 1e308 lies below the largest double, about 1.8e308. The 30-digit integer exceeds 64 bits and
  // becomes a rounded but finite double.
  EXPECT_TRUE(parse_json_body(R"({"x": 1e308})", "").at("x").is_double());
  EXPECT_TRUE(parse_json_body(R"({"x": 123456789012345678901234567890})", "").at("x").is_double());
}

struct BadCase {
  const char* name;
  const char* body;
  const char* content_type;
  // Keys in the form issue_keys builds, in the order reported.
  std::vector<std::string> issues;
};

TEST(JsonBodyTest, ReportsEveryProblemWithItsLocation) {
  // The content type is judged before the text, so valid JSON sent as text/plain is still refused.
  // A bad member does not stop the reading: four wrong types give four issues. A null title counts
  // as present, hence string_type and not "missing".
  const BadCase cases[] = {
      {"empty body", "", "application/json", {"missing@[\"body\"]"}},
      {"not json", "{title:", "application/json", {"json_invalid@[\"body\"]"}},
      {"trailing garbage", R"({"title":"t"} x)", "", {"json_invalid@[\"body\"]"}},
      {"nan is not json",
       R"({"title":"t","count":1,"active":true,"ratio":NaN})",
       "",
       {"json_invalid@[\"body\"]"}},
      {"form content type",
       "title=x",
       "application/x-www-form-urlencoded",
       {"model_attributes_type@[\"body\"]"}},
      {"text content type",
       R"({"title":"t","count":1,"active":true,"ratio":0})",
       "text/plain",
       {"model_attributes_type@[\"body\"]"}},
      {"not an object", "[1,2]", "", {"model_type@[\"body\"]"}},
      {"missing fields",
       "{}",
       "",
       {"missing@[\"body\",\"title\"]", "missing@[\"body\",\"count\"]", "missing@[\"body\",\"active\"]",
        "missing@[\"body\",\"ratio\"]"}},
      {"wrong types",
       R"({"title":5,"count":"3","active":"true","ratio":"x"})",
       "",
       {"string_type@[\"body\",\"title\"]", "int_type@[\"body\",\"count\"]",
        "bool_type@[\"body\",\"active\"]", "float_type@[\"body\",\"ratio\"]"}},
      {"null for required",
       R"({"title":null,"count":1,"active":true,"ratio":0})",
       "",
       {"string_type@[\"body\",\"title\"]"}},
      {"nested",
       R"({"title":"t","count":1,"active":true,"ratio":0,"tags":["a",1],"recipients":[{"name":"n"}]})",
       "",
       {"string_type@[\"body\",\"tags\",1]", "missing@[\"body\",\"recipients\",0,\"email\"]"}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_body<CreateThing>(c.body, c.content_type);
      ADD_FAILURE() << "no error";
    } catch (const RequestValidationError& e) {
      // Whole lists are compared, so an extra, lost or reordered issue fails the case.
      EXPECT_EQ(issue_keys(e), c.issues);
      for (const auto& item : e.detail()) {
        const auto& o = item.as_object();
        EXPECT_TRUE(o.contains("type") && o.contains("loc") && o.contains("msg") && o.contains("input"));
      }
    }
  }
}

TEST(JsonBodyTest, SchemaListsRequiredMembers) {
  auto s = body_detail::schema_of<CreateThing>().as_object();
  // note is left out for its type; limit, tags and recipients because the record lists them as
  // optional.
  EXPECT_EQ(boost::json::serialize(s.at("required")), R"(["title","count","active","ratio"])");
  EXPECT_EQ(s.at("properties").as_object().at("recipients").at("items").at("type"), "object");
}

}  // namespace
}  // namespace vokmar::http
