// What the log is told of a failed model call: never the provider's own text.
#include "vokmar/core/llm/error_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vokmar/core/llm/errors.h"

namespace vokmar::core::llm {
namespace {

// Written into each failing body below, so finding it in a log event means provider text got
// through. Its capital letters matter: it has no spaces, so in the case that uses it as the whole
// `type`, they are what keeps it from passing as a short lower-case token.
constexpr const char* CANARY = "CANARINO-brief-Rossi-7731";

// Joins keys and values into one text, so a single search covers the whole event whatever field a
// leak might land in.
std::string rendered(const core::log::Event& event) {
  std::string out;
  for (const auto& [key, value] : event) out += key + "=" + core::log::str(value) + ";";
  return out;
}

// None means the key is absent, which the tests must tell apart from a key present with an empty
// value.
std::optional<std::string> field(const core::log::Event& event, const std::string& key) {
  for (const auto& [k, v] : event)
    if (k == key) return core::log::str(v);
  return std::nullopt;
}

TEST(LlmErrorLog, ProviderTextsStayOut) {
  const std::string canary(CANARY);
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::optional<std::string> code, type;
    std::string message_chars;
  };
  // The marker is 25 characters long, which gives the expected counts: "Flagged input: " adds 15
  // for 40, and the HTML tags add 6 + 7 for 38. In the accented case "è" takes two bytes in UTF-8
  // but counts as one character, so 26 is expected and a byte count of 27 would fail.
  const Case cases[] = {
      {"moderation echo", 400,
       R"({"error": {"message": "Flagged input: )" + canary +
           R"(", "type": "invalid_request_error", "code": "content_filter"}})",
       "content_filter", "invalid_request_error", std::to_string(15 + canary.size())},
      {"context length, numeric code", 413, R"({"error": {"message": ")" + canary + R"(", "code": 413}})",
       "413", std::nullopt, std::to_string(canary.size())},
      {"free text in code and type", 400,
       R"({"error": {"message": "x", "code": "bad )" + canary + R"(", "type": ")" + canary + R"("}})",
       std::nullopt, std::nullopt, "1"},
      {"error as a text", 429, R"({"error": ")" + canary + R"("})", std::nullopt, std::nullopt,
       std::to_string(canary.size())},
      {"not JSON", 502, "<html>" + canary + "</html>", std::nullopt, std::nullopt,
       std::to_string(canary.size() + 13)},
      {"accented message counts characters", 400, R"({"error": {"message": "è)" + canary + R"("}})",
       std::nullopt, std::nullopt, std::to_string(canary.size() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      throw_status_error(LLMRoute::direct, c.status, c.body, std::nullopt);
    } catch (const APIStatusError& e) {
      ASSERT_NE(e.body().find(canary), std::string::npos);  // the error itself still holds it
      const auto event = llm_error_log_fields(e);
      EXPECT_EQ(rendered(event).find(canary), std::string::npos) << rendered(event);
      // The error is caught by reference to the base class, so it keeps its real type and the 429
      // case must still be logged as RateLimitError.
      EXPECT_EQ(field(event, "exc_type"), c.status == 429 ? "RateLimitError" : "APIStatusError");
      EXPECT_EQ(field(event, "status"), std::to_string(c.status));
      EXPECT_EQ(field(event, "error_code"), c.code);
      EXPECT_EQ(field(event, "error_type"), c.type);
      EXPECT_EQ(field(event, "message_chars"), c.message_chars);
      // `error` carries what(), which for a status error may include the service's message, so it
      // must be missing here.
      EXPECT_FALSE(field(event, "error").has_value());
    }
  }
}

// The opposite case: a time-out has no answer behind it, so its own text is logged and there is no
// status to tell.
TEST(LlmErrorLog, OwnTextsOfOtherFailuresAreKept) {
  const auto event =
      llm_error_log_fields(APITimeoutError("Request timed out.", LLMRoute::gateway));
  EXPECT_EQ(field(event, "exc_type"), "APITimeoutError");
  EXPECT_EQ(field(event, "error"), "Request timed out.");
  EXPECT_FALSE(field(event, "status").has_value());
}

}  // namespace
}  // namespace vokmar::core::llm
