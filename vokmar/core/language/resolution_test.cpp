/*
 * Checks code normalization case by case, then the language chain through one parameterized test,
 * and last the default argument. Each row of the chain fills the steps so that a given one must
 * win. Together the rows fix the precedence, the confidence threshold at 0.6 and just under it,
 * and which step takes over from a rejected value.
 */
#include "vokmar/core/language/resolution.h"

#include <gtest/gtest.h>

namespace vokmar::core::language {
namespace {

// "-it" is cut at its leading dash to nothing and "it_IT" stays whole as "it_it"; neither is a
// supported code. The last row wraps the code in a no-break space and an em space; its literal is
// split because "d" and "e" are hex digits and would extend the escape before them.
TEST(LanguageNormalize, PrimarySupportedCodeOrEmpty) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"it-IT", "it"},
               {" EN ", "en"},
               {"pt-br", "pt"},
               {"it_IT", ""},
               {"", ""},
               {"xx", ""},
               {"FIL", "fil"},
               {"fil-PH", "fil"},
               {"-it", ""},
               {"zh-Hant-TW", "zh"},
               {"\xc2\xa0"
                "de\xe2\x80\x83",
                "de"}};
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << '"' << c.in << '"';
}

// One row: the inputs of the four steps and the whole expected result. Rows are initialized by
// position, so the field order must match them.
struct ResolutionCase {
  const char* name;
  ProspectView prospect;
  CampaignView campaign;
  const char* fallback;
  const char* lang;
  ResolutionSource source;
  double detected_confidence;
};

class LanguageResolutionChain : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(LanguageResolutionChain, FirstUsableStepWins) {
  const auto& c = GetParam();
  const auto r = resolve_email_language(c.prospect, c.campaign, c.fallback);
  EXPECT_EQ(r.lang, c.lang);
  // Compared as text so that a failure prints the step's name rather than an enum value.
  EXPECT_EQ(to_string(r.source), to_string(c.source));
  // Exact equality works for these doubles because the confidence is copied, not computed. A step
  // other than detected must report 0.0 even when the prospect carries a confidence, such as the
  // 0.95 of the campaign row.
  EXPECT_EQ(r.detected_confidence, c.detected_confidence);
}

using S = ResolutionSource;
// The last argument turns a row's name into the test's suffix, which GoogleTest needs unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageResolutionChain,
    ::testing::Values(
        ResolutionCase{"OverrideWithRegion", {"EN-us", "fr", 0.9}, {"de"}, "it", "en", S::override_, 0.0},
        ResolutionCase{"OverrideWithBlanks", {" de ", "", 0.0}, {"es"}, "it", "de", S::override_, 0.0},
        ResolutionCase{
            "UnsupportedOverrideFallsToCampaign", {"xx", "", 0.0}, {"de"}, "it", "de", S::campaign, 0.0},
        ResolutionCase{
            "UnderscoreOverrideIsAbsent", {"it_IT", "", 0.0}, {"es"}, "it", "es", S::campaign, 0.0},
        ResolutionCase{
            "CampaignOutranksConfidentDetection", {"", "fr", 0.95}, {"es"}, "it", "es", S::campaign, 0.0},
        ResolutionCase{"DetectedAtThreshold", {"", "fr", 0.6}, {""}, "it", "fr", S::detected, 0.6},
        ResolutionCase{"DetectedWithRegion", {"", "pt-BR", 0.8}, {""}, "it", "pt", S::detected, 0.8},
        ResolutionCase{"DetectedBelowThreshold", {"", "fr", 0.59}, {""}, "it", "it", S::fallback, 0.0},
        ResolutionCase{"EmptyDetectedIgnoresConfidence", {"", "", 0.9}, {""}, "de", "de", S::fallback, 0.0},
        ResolutionCase{"UnsupportedDetected", {"", "tl", 0.9}, {""}, "it", "it", S::fallback, 0.0},
        ResolutionCase{"FallbackWithRegion", {"", "", 0.0}, {""}, "pt-BR", "pt", S::fallback, 0.0},
        ResolutionCase{"UnsupportedFallbackGivesEnglish", {"", "", 0.0}, {""}, "xx", "en", S::fallback, 0.0},
        ResolutionCase{"EmptyFallbackGivesEnglish", {"", "", 0.0}, {""}, "", "en", S::fallback, 0.0},
        ResolutionCase{"UnsupportedCampaign", {"", "", 0.0}, {"klingon"}, "it", "it", S::fallback, 0.0}),
    [](const ::testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.name); });

TEST(LanguageResolution, DefaultFallbackIsItalian) {
  // Empty views leave the earlier steps without a code, so the default of the third parameter
  // decides.
  const auto r = resolve_email_language({}, {});
  EXPECT_EQ(r.lang, "it");
  EXPECT_EQ(to_string(r.source), "fallback");
}

}  // namespace
}  // namespace vokmar::core::language
