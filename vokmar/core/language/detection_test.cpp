/*
 * Tests the domain parsers, the text step and the combined decision without a real language
 * library. A fake detector returns prepared guesses and records what it was asked, and a log
 * capture swaps the global sink for one that stores events. The parameterised cases state inputs,
 * expected language, confidence and log fields together, so one test body covers both the result
 * and the event. The country table and the set of supported languages are the real ones, so the
 * cases depend on their entries.
 */
#include "vokmar/core/language/detection.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "vokmar/core/log/log.h"

namespace vokmar::core::language {
namespace {

// Answers a fixed list of guesses (or fails) and counts the questions.
class FakeDetector final : public TextLanguageDetector {
 public:
  explicit FakeDetector(std::vector<LanguageGuess> answer, bool fail = false)
      : answer_(std::move(answer)), fail_(fail) {}
  std::vector<LanguageGuess> detect(std::string_view text) const override {
    // Counted before the possible throw, so a failing detector still shows that it was asked.
    ++calls;
    last_text = std::string(text);
    if (fail_) throw std::runtime_error("no letters");
    return answer_;
  }
  // Mutable because detect is const in the interface, yet the fake has to record its calls.
  mutable int calls = 0;
  mutable std::string last_text;

 private:
  std::vector<LanguageGuess> answer_;
  bool fail_;
};

struct RecordingSink : log::Sink {
  std::vector<log::Event> events;
  // The first argument is ignored; tests look only at the event's fields.
  void write(std::string_view, log::Event event) override { events.push_back(std::move(event)); }
};

// Captures the log events written while it lives.
class LogCapture {
 public:
  // The current sink is saved before the new one is installed, and the destructor puts it back
  // even when a test returns early. A capture must exist before the call under test, or its event
  // goes to the previous sink.
  LogCapture() : saved_(log::get_sink()), sink_(std::make_shared<RecordingSink>()) { log::set_sink(sink_); }
  ~LogCapture() { log::set_sink(saved_); }
  const std::vector<log::Event>& events() const { return sink_->events; }

 private:
  std::shared_ptr<log::Sink> saved_;
  std::shared_ptr<RecordingSink> sink_;
};

// The pointer refers into the event and is valid only as long as that event. An absent key gives
// null, and the tests dereference the result directly, so they ask only for fields the event must
// have.
const log::Value* field(const log::Event& e, std::string_view key) {
  for (const auto& [k, v] : e) {
    if (k == key) return &v;
  }
  return nullptr;
}

const std::string kLongText = "Una frase abbastanza lunga da essere esaminata.";

TEST(LanguageTld, FromEmail) {
  struct Case {
    const char* email;
    std::optional<std::string> tld;
  } cases[] = {{"mario@rossi.it", "it"},
               {"mario@Mail.Rossi.IT ", "it"},
               {"a@b@c.de", "de"},
               {"no-at-sign.it", std::nullopt},
               {"mario@", std::nullopt},
               {"mario@  ", std::nullopt},
               {"mario@localhost", std::nullopt},
               {"mario@rossi.", std::nullopt},
               {"", std::nullopt},
               {"x@.com", "com"}};
  for (const auto& c : cases) EXPECT_EQ(tld_from_email(c.email), c.tld) << c.email;
}

TEST(LanguageTld, FromUrl) {
  struct Case {
    std::optional<std::string_view> url;
    std::optional<std::string> tld;
  } cases[] = {{"https://WWW.Example.DE:8443/Chi-Siamo", "de"},
               {"  http://example.it/  ", "it"},
               {"example.fr", "fr"},
               {"example.es/path/x.html", "es"},
               {"HTTPS://example.pl", "pl"},
               {"ftp://example.nl", std::nullopt},  // only http and https are removed: "ftp" is cut at ":"
               {"localhost:8000", std::nullopt},
               {"https://intranet/", std::nullopt},
               {"example.", std::nullopt},
               {"", std::nullopt},
               {std::nullopt, std::nullopt},
               {"example.it?lang=de", "it?lang=de"},
               {"//example.it", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(tld_from_url(c.url), c.tld) << (c.url ? *c.url : "<none>");
}

TEST(LanguageTextTop, AsksTheDetectorOnlyAboutLongEnoughTexts) {
  FakeDetector fake({{"it", 0.9}, {"es", 0.1}});
  // Trimming leaves 19 letters, one under the minimum, although the whole string is longer.
  const std::string nineteen = "  " + std::string(19, 'a') + "\n";
  EXPECT_EQ(text_language_top(nineteen, &fake), std::nullopt);
  EXPECT_EQ(
      text_language_top("\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8"
                        "\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8",
                        &fake),
      std::nullopt);  // 19 code points in 38 bytes
  EXPECT_EQ(text_language_top(std::nullopt, &fake), std::nullopt);
  EXPECT_EQ(text_language_top("", &fake), std::nullopt);
  // One counter covers all four calls above: neither short nor absent texts may reach the
  // detector.
  EXPECT_EQ(fake.calls, 0);
  const std::string twenty = "  " + std::string(20, 'a') + "\n";
  EXPECT_EQ(text_language_top(twenty, &fake), std::make_pair(std::string("it"), 0.9));
  EXPECT_EQ(fake.last_text, twenty);  // untrimmed
  EXPECT_EQ(text_language_top(kLongText, nullptr), std::nullopt);

  // A detector that throws and one that returns an empty list must look the same to the caller.
  FakeDetector failing({}, true), silent({});
  EXPECT_EQ(text_language_top(kLongText, &failing), std::nullopt);
  EXPECT_EQ(text_language_top(kLongText, &silent), std::nullopt);
}

// One row of the table below. The website and summary are views, so the texts they point to must
// outlive the tests; guesses is what the fake detector will answer if it is asked.
struct DetectionCase {
  const char* name;
  const char* email;
  std::optional<std::string_view> website;
  std::optional<std::string_view> summary;
  std::vector<LanguageGuess> guesses;
  const char* lang;
  double confidence;
  int signals;  // 0: no log event expected
  bool conflict;
};

class LanguageDetection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(LanguageDetection, SignalsAndConfidence) {
  const auto& c = GetParam();
  FakeDetector fake(c.guesses);
  LogCapture capture;
  // The fake returns its guesses whatever the text, so a case can pair any language with the same
  // summary.
  const auto got = detect_language(c.email, c.website, c.summary, &fake);
  EXPECT_EQ(got.lang, c.lang);
  // Allows a few units in the last place, as the expected values are written as sums and products
  // of the constants.
  EXPECT_DOUBLE_EQ(got.confidence, c.confidence);
  // No signal means no language and no event, so there are no fields left to compare.
  if (c.signals == 0) {
    EXPECT_TRUE(capture.events().empty());
    return;
  }
  // This has to stop the test on failure, because front() on an empty list is undefined.
  ASSERT_EQ(capture.events().size(), 1u);
  const auto& e = capture.events().front();
  EXPECT_EQ(*field(e, "event"), log::Value("language.detect"));
  EXPECT_EQ(*field(e, "lang"), log::Value(c.lang));
  // Counts all signals found, not only those of the winner: "TwoSignalsBeatOne" expects 3 although
  // one of them is for Italian.
  EXPECT_EQ(*field(e, "signals"), log::Value(c.signals));
  EXPECT_EQ(*field(e, "conflict"), log::Value(c.conflict));
}

// Longer than the 20 code point minimum, so cases using it do reach the detector. The cases keep
// views into it, which works because it lives as long as the program.
const std::string kSummary = "Produciamo macchine per il confezionamento alimentare.";

// Pairs of cases sit on either side of a rule: 0.85 gives a text signal and 0.84 none. "breve" is
// too short to be examined, so the 0.99 guess beside it is never used. In "ConflictWithText"
// French at 0.7 beats Italian at 0.61 and then loses 0.15. "TextOnlyFirstCandidate" shows that an
// unsupported first guess is not replaced by a supported second one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageDetection,
    ::testing::Values(
        DetectionCase{"SameDomainTwiceShortSummary",
                      "a@rossi.it",
                      "www.rossi.it",
                      "breve",
                      {{"it", 0.99}},
                      "it",
                      0.7,
                      1,
                      false},
        DetectionCase{
            "ThreeAgree", "a@firma.at", "https://firma.de", kSummary, {{"de", 0.99}}, "de", 0.95, 3, false},
        DetectionCase{"SiteSameDomainTextAgrees",
                      "a@rossi.it",
                      "rossi.it",
                      kSummary,
                      {{"it", 0.9}},
                      "it",
                      0.8,
                      2,
                      false},
        DetectionCase{
            "DomainConflictEmailWins", "a@rossi.it", "rossi.de", std::nullopt, {}, "it", 0.7 - 0.15, 2, true},
        DetectionCase{"TwoSignalsBeatOne",
                      "a@rossi.it",
                      "rossi.de",
                      kSummary,
                      {{"de", 0.9}},
                      "de",
                      0.7 - 0.15,
                      3,
                      true},
        DetectionCase{"LoneTextHigh",
                      "a@gmail.com",
                      std::nullopt,
                      kSummary,
                      {{"en", 0.99}},
                      "en",
                      0.55 + (0.99 - 0.85) * 0.4,
                      1,
                      false},
        DetectionCase{"LoneTextLower",
                      "a@gmail.com",
                      std::nullopt,
                      kSummary,
                      {{"en", 0.95}},
                      "en",
                      0.55 + (0.95 - 0.85) * 0.4,
                      1,
                      false},
        DetectionCase{
            "LoneTextAtThreshold", "a@gmail.com", "", kSummary, {{"fr", 0.85}}, "fr", 0.55, 1, false},
        DetectionCase{
            "TextBelowThreshold", "a@gmail.com", std::nullopt, kSummary, {{"fr", 0.84}}, "", 0.0, 0, false},
        DetectionCase{
            "TextRegionCut", "a@gmail.com", std::nullopt, kSummary, {{"zh-hant", 1.0}}, "zh", 0.61, 1, false},
        DetectionCase{"TextCodeComparedExactly",
                      "a@gmail.com",
                      std::nullopt,
                      kSummary,
                      {{"FR", 1.0}},
                      "",
                      0.0,
                      0,
                      false},
        DetectionCase{
            "TextUnsupported", "a@gmail.com", std::nullopt, kSummary, {{"tl", 1.0}}, "", 0.0, 0, false},
        DetectionCase{"TextOnlyFirstCandidate",
                      "a@gmail.com",
                      std::nullopt,
                      kSummary,
                      {{"xx", 0.9}, {"it", 0.1}},
                      "",
                      0.0,
                      0,
                      false},
        DetectionCase{
            "SiteOnly", "mario", "HTTPS://WWW.ESEMPIO.PL:443/o-nas", std::nullopt, {}, "pl", 0.7, 1, false},
        DetectionCase{"UnknownCountryDomain", "a@firma.us", "firma.com", std::nullopt, {}, "", 0.0, 0, false},
        DetectionCase{
            "SameLanguageDifferentDomains", "a@firma.at", "firma.de", std::nullopt, {}, "de", 0.8, 2, false},
        DetectionCase{"ConflictWithText",
                      "a@firma.fr",
                      std::nullopt,
                      kSummary,
                      {{"it", 1.0}},
                      "fr",
                      0.7 - 0.15,
                      2,
                      true},
        DetectionCase{"TldUkIsEnglish", "a@firma.co.uk", std::nullopt, std::nullopt, {}, "en", 0.7, 1, false},
        DetectionCase{"NothingAtAll", "", std::nullopt, std::nullopt, {}, "", 0.0, 0, false}),
    [](const ::testing::TestParamInfo<DetectionCase>& info) { return std::string(info.param.name); });

TEST(LanguageDetectionLog, ConfidenceIsRoundedOnlyInTheLog) {
  FakeDetector none({});
  LogCapture capture;
  const auto got = detect_language("a@rossi.it", "rossi.de", std::nullopt, &none);
  // Compared with the same subtraction, because the result is not the double nearest to 0.55; the
  // event must carry the rounded 0.55 while the caller gets the full value.
  EXPECT_EQ(got.confidence, 0.7 - 0.15);
  EXPECT_NE(got.confidence, 0.55);  // 0.5499999999999999 in double precision
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(*field(capture.events()[0], "confidence"), log::Value(0.55));
}

TEST(LanguageDetectionLog, DetectorFailureIsSilent) {
  FakeDetector failing({}, true);
  LogCapture capture;
  EXPECT_EQ(detect_language("a@gmail.com", std::nullopt, kSummary, &failing), (DetectedLanguage{"", 0.0}));
  // Proves that the empty result comes from the caught failure and not from a summary too short to
  // be examined.
  EXPECT_EQ(failing.calls, 1);
  EXPECT_TRUE(capture.events().empty());
}

// A null detector is a valid argument: the summary is then ignored, the Italian domain still gives
// 0.7, and ".com" alone gives nothing.
TEST(LanguageDetection, WithoutDetectorUsesDomainsOnly) {
  EXPECT_EQ(detect_language("a@rossi.it", std::nullopt, kSummary, nullptr), (DetectedLanguage{"it", 0.7}));
  EXPECT_EQ(detect_language("a@gmail.com", std::nullopt, kSummary, nullptr), (DetectedLanguage{"", 0.0}));
}

}  // namespace
}  // namespace vokmar::core::language
