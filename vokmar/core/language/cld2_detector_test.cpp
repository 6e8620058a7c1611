/*
 * Runs the real CLD2 library, both directly and through text_language_top, on sentences from a
 * data file and on a few fixed texts. The direct calls show the exceptions and the codes, while
 * the wrapper shows that a failure becomes an empty optional.
 */
#include "vokmar/core/language/cld2_detector.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <set>
#include <sstream>

#include "vokmar/core/language/detection.h"

namespace vokmar::core::language {
namespace {

// Genuine translated sentences from Debian's message catalogues (see make_sentences.py).
TEST(Cld2LanguageDetector, NamesTheLanguageOfRealSentences) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/language/sentences.json", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const auto sentences = boost::json::parse(buffer.str()).as_array();
  ASSERT_FALSE(sentences.empty());
  const Cld2LanguageDetector detector;
  // The library declines a few mixed sentences (commands in Latin letters inside another script)
  // as not reliable: that gives no text signal, never a wrong one.
  std::set<std::string> named;
  // Declined sentences are left out of this count but not out of the total, so the two bounds
  // after the loop catch a detector that avoids mistakes by hardly ever answering.
  std::size_t answered = 0;
  for (const auto& s : sentences) {
    const std::string lang(s.at("lang").as_string());
    const std::string text(s.at("text").as_string());
    SCOPED_TRACE(lang + ": " + text);
    const auto top = text_language_top(text, &detector);
    if (!top) continue;
    ++answered;
    // A wrong language fails the test at once; only declining is tolerated.
    EXPECT_EQ(top->first, lang);
    EXPECT_GT(top->second, 0.5);
    EXPECT_LE(top->second, 1.0);
    if (top->first == lang) named.insert(lang);
  }
  EXPECT_GE(named.size(), 20u);
  // At least 80 percent must be answered, in whole numbers: of 50 sentences, 40 answers give 400
  // against 400 and pass, 39 do not.
  EXPECT_GE(answered * 10, sentences.size() * 8);
}

TEST(Cld2LanguageDetector, SameTextSameAnswer) {
  const Cld2LanguageDetector detector;
  const std::string text =
      "Siamo un'azienda che produce macchine per il confezionamento alimentare dal 1985.";
  const auto first = detector.detect(text);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().code, "it");
  for (int i = 0; i < 3; ++i) {
    const auto again = detector.detect(text);
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(again.front().code, first.front().code);
    // Exact equality of doubles is intended here, since a repeated call has to run the same
    // arithmetic on the same percentages.
    EXPECT_EQ(again.front().probability, first.front().probability);
  }
}

TEST(Cld2LanguageDetector, TextWithoutLanguageGivesNoGuess) {
  const Cld2LanguageDetector detector;
  EXPECT_THROW(detector.detect("1234567890 !!! ??? 0987654321 ... 55555"), std::exception);
  EXPECT_THROW(detector.detect(""), std::exception);
  // The same text that throws above gives no value here, because text_language_top catches the
  // exception.
  EXPECT_EQ(text_language_top("1234567890 !!! ??? 0987654321 ... 55555", &detector), std::nullopt);
  // Invalid UTF-8 is cleaned before it reaches the library.
  const std::string broken =
      "Wir entwickeln Software f\xfcr mittelst\xe4ndische Unternehmen in ganz Deutschland.";
  // The bytes fc and e4 are Latin-1 letters and malformed as UTF-8 in this place; the rest of the
  // sentence has to be enough to recognise German.
  const auto top = text_language_top(broken, &detector);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->first, "de");
}

// CLD2 uses the old code "iw" for Hebrew, so this passes only through the mapping in iso_code.
TEST(Cld2LanguageDetector, HebrewIsNamedWithItsIsoCode) {
  const Cld2LanguageDetector detector;
  const auto guesses = detector.detect(
      "\xd7\x90\xd7\xa0\xd7\x97\xd7\xa0\xd7\x95 \xd7\x97\xd7\x91\xd7\xa8\xd7\x94 "
      "\xd7\xa9\xd7\x9e\xd7\xa4\xd7\xaa\xd7\x97\xd7\xaa "
      "\xd7\xaa\xd7\x95\xd7\x9b\xd7\xa0\xd7\x94 \xd7\x9c\xd7\xa2\xd7\xa1\xd7\xa7\xd7\x99\xd7\x9d "
      "\xd7\xa7\xd7\x98\xd7\xa0\xd7\x99\xd7\x9d "
      "\xd7\x95\xd7\x91\xd7\x99\xd7\xa0\xd7\x95\xd7\xa0\xd7\x99\xd7\x99\xd7\x9d \xd7\x91\xd7\x9b\xd7\x9c "
      "\xd7\x94\xd7\x90\xd7\xa8\xd7\xa5.");
  ASSERT_FALSE(guesses.empty());
  EXPECT_EQ(guesses.front().code, "he");
}

}  // namespace
}  // namespace vokmar::core::language
