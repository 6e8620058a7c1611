/*
 * Runs validate_and_dedup on small batches and checks how the rows are split, what text each one
 * carries and what is logged. Row and Result are minimal types that meet the template's needs, and
 * make_rows builds the input from a list of addresses. The log tests swap in a recording sink for
 * the length of one call and then inspect the captured events.
 */
#include "vokmar/core/ingestion/prospect_dedup.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vokmar/core/log/log.h"

namespace vokmar::core::ingestion {
namespace {

// The shape of an imported row: fields by name plus the reason of a refusal.
struct Row {
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::string> reject_reason;

  const std::string& get(std::string_view name) const {
    // Static, because the function returns a reference that must stay valid after the call when
    // the field is missing.
    static const std::string empty;
    for (const auto& [k, v] : fields) {
      if (k == name) return v;
    }
    return empty;
  }
  // Overwrites the first field of that name and appends only when there is none, so setting an
  // existing field leaves the field count unchanged.
  void set(std::string_view name, std::string value) {
    for (auto& [k, v] : fields) {
      if (k == name) {
        v = std::move(value);
        return;
      }
    }
    fields.emplace_back(std::string(name), std::move(value));
  }
};

struct Result {
  std::vector<Row> valid;
  std::vector<Row> rejected;
  std::size_t n_valid = 0;
  std::size_t n_rejected = 0;
};

// Rows carry their position under "id" so that order and pass-through can be checked; a missing
// address means the row has no e-mail field at all.
std::vector<Row> make_rows(const std::vector<std::optional<std::string>>& emails) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < emails.size(); ++i) {
    Row row;
    // The id is the input position, so an expected id of "2" means the third address of the case.
    row.fields.emplace_back("id", std::to_string(i));
    if (emails[i]) row.fields.emplace_back("email", *emails[i]);
    row.fields.emplace_back("company_name", "ACME");
    rows.push_back(std::move(row));
  }
  return rows;
}

struct Expect {
  std::string id;
  std::string text;  // the normalised address of a valid row, the reason of a rejected one
};

// One batch with its expected outcome; both expected lists are in input order.
struct BatchCase {
  const char* name;
  std::vector<std::optional<std::string>> emails;
  std::vector<Expect> valid;
  std::vector<Expect> rejected;
};

class ValidateAndDedup : public testing::TestWithParam<BatchCase> {};

TEST_P(ValidateAndDedup, SplitsRows) {
  const auto& c = GetParam();
  const auto result = validate_and_dedup<Result>(make_rows(c.emails));
  // The sizes are asserted first because the loops below index the result by the expected lists.
  ASSERT_EQ(result.valid.size(), c.valid.size());
  ASSERT_EQ(result.rejected.size(), c.rejected.size());
  EXPECT_EQ(result.n_valid, c.valid.size());
  EXPECT_EQ(result.n_rejected, c.rejected.size());
  for (std::size_t i = 0; i < c.valid.size(); ++i) {
    const Row& row = result.valid[i];
    EXPECT_EQ(row.get("id"), c.valid[i].id);
    EXPECT_EQ(row.get("email"), c.valid[i].text);
    EXPECT_FALSE(row.reject_reason.has_value());
    EXPECT_EQ(row.get("company_name"), "ACME");
    // The three fields are id, email and company_name, as make_rows wrote them.
    EXPECT_EQ(row.fields.size(), 3u) << "the raw address is replaced, not kept beside";
  }
  // The email field of a rejected row is not compared here; its outcome is carried by the reason.
  for (std::size_t i = 0; i < c.rejected.size(); ++i) {
    const Row& row = result.rejected[i];
    EXPECT_EQ(row.get("id"), c.rejected[i].id);
    EXPECT_EQ(row.reject_reason, c.rejected[i].text);
    EXPECT_EQ(row.get("company_name"), "ACME");
  }
}

INSTANTIATE_TEST_SUITE_P(
    , ValidateAndDedup,
    testing::Values(
        BatchCase{"Empty", {}, {}, {}},
        BatchCase{"MissingOrEmptyAddress",
                  {std::nullopt, "", "   "},
                  {},
                  {{"0", "email invalida: ''"}, {"1", "email invalida: ''"}, {"2", "email invalida: ''"}}},
        BatchCase{
            "TrimmedAndLowered", {"  Mario.Rossi@Example.COM \t"}, {{"0", "mario.rossi@example.com"}}, {}},
        BatchCase{"CaseOnlyDuplicate",
                  {"anna@ditta.it", "ANNA@Ditta.it"},
                  {{"0", "anna@ditta.it"}},
                  {{"1", "duplicato: anna@ditta.it"}}},
        BatchCase{"ThreeTimesTheSame",
                  {"a@b.it", " a@b.it", "A@B.IT"},
                  {{"0", "a@b.it"}},
                  {{"1", "duplicato: a@b.it"}, {"2", "duplicato: a@b.it"}}},
        BatchCase{"InvalidNeverSeen",
                  {"Mario <m@x.it>", "m@x.it", "m@x"},
                  {{"1", "m@x.it"}},
                  {{"0", "email invalida: 'Mario <m@x.it>'"}, {"2", "email invalida: 'm@x'"}}},
        BatchCase{"RefusalOrderFollowsInput",
                  {"x@y.it", "bad", "x@y.it", "also bad"},
                  {{"0", "x@y.it"}},
                  {{"1", "email invalida: 'bad'"},
                   {"2", "duplicato: x@y.it"},
                   {"3", "email invalida: 'also bad'"}}},
        BatchCase{
            "TwoAddressesInOneCell", {"a@b.it; c@d.it"}, {}, {{"0", "email invalida: 'a@b.it; c@d.it'"}}},
        BatchCase{"InternationalDomainSpelledTwoWays",
                  {"m@xn--bcher-kva.de", "m@B\u00dcCHER.de"},
                  {{"0", "m@b\u00fccher.de"}},
                  {{"1", "duplicato: m@b\u00fccher.de"}}},
        BatchCase{"CompositionOnlyDuplicate",
                  {"jos\u00e9@x.it", "jose\u0301@x.it"},
                  {{"0", "jos\u00e9@x.it"}},
                  {{"1", "duplicato: jos\u00e9@x.it"}}},
        // The reason quotes the trimmed value as a Python literal.
        BatchCase{"ApostropheQuotedDouble", {"  o'brien@x  "}, {}, {{"0", "email invalida: \"o'brien@x\""}}},
        BatchCase{"BothQuotes", {"it's \"x\""}, {}, {{"0", "email invalida: 'it\\'s \"x\"'"}}},
        BatchCase{"BackslashDoubled", {"a\\b@x.it"}, {}, {{"0", "email invalida: 'a\\\\b@x.it'"}}},
        BatchCase{"NonPrintableEscaped",
                  {"a\tb\u200b\u00e8\x01@x.it"},
                  {},
                  {{"0", "email invalida: 'a\\tb\\u200b\u00e8\\x01@x.it'"}}},
        BatchCase{"SpecialUseDomain",
                  {"m@server.local", "m@acme-nonexistent.it"},
                  {{"1", "m@acme-nonexistent.it"}},
                  {{"0", "email invalida: 'm@server.local'"}}}),
    [](const testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

// Only the named field is judged. Row 0 stays valid although its "email" is no address, and that
// field is left untouched. Row 1 has a good "email" but no "pec", so it is read as empty and
// refused.
TEST(ValidateAndDedupField, UsesTheNamedField) {
  std::vector<Row> rows(2);
  rows[0].fields = {{"email", "not checked"}, {"pec", "Uff@Ditta.IT"}};
  rows[1].fields = {{"email", "ok@ditta.it"}};
  const auto result = validate_and_dedup<Result>(std::move(rows), "pec");
  ASSERT_EQ(result.n_valid, 1u);
  EXPECT_EQ(result.valid[0].get("pec"), "uff@ditta.it");
  EXPECT_EQ(result.valid[0].get("email"), "not checked");
  ASSERT_EQ(result.n_rejected, 1u);
  EXPECT_EQ(result.rejected[0].reject_reason, "email invalida: ''");
}

// Keeps each event with the name of the log method it came through, in the order written.
struct Recording : log::Sink {
  std::vector<std::pair<std::string, log::Event>> events;
  void write(std::string_view method, log::Event event) override {
    events.emplace_back(std::string(method), std::move(event));
  }
};

// Installs a sink for one scope and puts the earlier one back in the destructor, so a test that
// leaves early does not pass its sink on to later tests.
class SinkGuard {
 public:
  explicit SinkGuard(std::shared_ptr<log::Sink> sink) : saved_(log::get_sink()) {
    log::set_sink(std::move(sink));
  }
  ~SinkGuard() { log::set_sink(saved_); }

 private:
  std::shared_ptr<log::Sink> saved_;
};

// Returns a pointer into the event, valid only while the event lives, or null when the key is
// absent.
const log::Value* find(const log::Event& e, std::string_view key) {
  for (const auto& [k, v] : e) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Lengths count characters, not bytes: "àb@x" is 4 although its UTF-8 form takes 5 bytes. The
// third address differs from the second only in case, so it is logged as a duplicate with the
// length 7 of its normalised form.
TEST(ValidateAndDedupLog, LogsLengthsAndCountsNeverAddresses) {
  auto rec = std::make_shared<Recording>();
  {
    // The inner scope restores the former sink before the checks run; the recording stays alive
    // through `rec`.
    SinkGuard guard(rec);
    validate_and_dedup<Result>(make_rows({"\u00e0b@x", "\u00e0b@x.it", "\u00c0B@x.it"}));
  }
  ASSERT_EQ(rec->events.size(), 3u);
  struct Want {
    const char* method;
    const char* event;
    std::vector<std::pair<const char*, log::Value>> values;
  };
  const std::vector<Want> want = {
      {"debug", "ingestion.validation.rejected", {{"reason", "invalid_email"}, {"email_len", 4}}},
      {"debug", "ingestion.validation.rejected", {{"reason", "duplicate"}, {"email_len", 7}}},
      {"info", "ingestion.validation.complete", {{"valid", 1}, {"rejected", 2}}},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& [method, event] = rec->events[i];
    EXPECT_EQ(method, want[i].method);
    ASSERT_NE(find(event, "event"), nullptr);
    EXPECT_EQ(log::str(*find(event, "event")), want[i].event);
    for (const auto& [key, value] : want[i].values) {
      ASSERT_NE(find(event, key), nullptr) << key;
      EXPECT_EQ(*find(event, key), value) << key;
    }
    // Goes over every value of the event, not just the expected ones, so an address added under a
    // new key would also fail the test.
    for (const auto& [key, value] : event) {
      EXPECT_EQ(log::str(value).find('@'), std::string::npos) << key;
    }
  }
}

// With no rows the loop logs nothing, and the completion event with two zeros is the only one.
TEST(ValidateAndDedupLog, EmptyBatchStillLogsCompletion) {
  auto rec = std::make_shared<Recording>();
  {
    SinkGuard guard(rec);
    validate_and_dedup<Result>(std::vector<Row>{});
  }
  ASSERT_EQ(rec->events.size(), 1u);
  EXPECT_EQ(*find(rec->events[0].second, "valid"), log::Value(0));
  EXPECT_EQ(*find(rec->events[0].second, "rejected"), log::Value(0));
}

}  // namespace
}  // namespace vokmar::core::ingestion
