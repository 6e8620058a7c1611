/*
 * Pins the contact rules with tables of inputs and expected values, and holds the hand-written
 * address check against the regular expression. A page record is tested as one call that turns an
 * address, two text windows and a phone into kind, name, role and confidence. Merging is checked
 * before de-duplication, which uses it when a later record wins. The tests share no state.
 */
#include "vokmar/core/scout/contacts.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "vokmar/core/scout/recognition.h"

namespace vokmar::core::scout {
namespace {

// Digits are counted as characters, without the plus: "+12345" fails with five, and so do the five
// Arabic-Indic digits, although they take ten bytes. A plus counts when it is the first character
// kept, so "++39 0212345" gets a single one back and "39+0212345" loses its own.
TEST(ScoutContacts, PhoneNormalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"+39 02 1234 5678", "+390212345678"},
      {"%2B39%2002%201234567", "+39021234567"},
      {"0039-02-123", "003902123"},
      {"12345", ""},
      {"+12345", ""},
      {"123456", "123456"},
      {"39+0212345", "390212345"},
      {"++39 0212345", "+390212345"},
      {"abc", ""},
      {"", ""},
      {"+39 055 \xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4", "+39055\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4"},  // Arabic-Indic digits kept
      {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5", ""},  // five digits of any script are too few
  };
  for (const auto& [raw, phone] : cases) EXPECT_EQ(_normalize_phone(raw), phone) << raw;
}

TEST(ScoutContacts, PageTelephoneIsTheFirstUsableTelLink) {
  // tel:123 has three digits and normalises to "", so the search goes on to the second link, which
  // needs capitals, spaces around the equals sign and single quotes to be accepted.
  EXPECT_EQ(_first_phone(R"(<a href="tel:123">x</a> <A HREF = 'TEL:+39 055 123456'>y</a>)"), "+39055123456");
  EXPECT_EQ(_first_phone("<a href=\"mailto:a@b.it\">a</a> 055 123456"), "");
  EXPECT_EQ(_first_valid_phone({}), "");
  EXPECT_EQ(_first_valid_phone({"n/d", "055-123456", "+39 02 999999"}), "055123456");
}

TEST(ScoutContacts, RecordForAPageAddress) {
  const CandidateCompany company{.name = "Rossi Srl", .domain = "rossi.it", .url = "https://rossi.it"};
  const FetchedPage page{.url = "https://rossi.it/contatti", .status = 200, .html = ""};
  struct Case {
    const char* email;
    const char* name_window;
    const char* role_window;
    const char* kind;
    const char* full_name;
    const char* role;
    int confidence;
  };
  // Confidence follows the source of the name: 75 from the window, 60 from the local part, 50 with
  // no name. The mbianchi rows show one address ending personal or generic depending on what the
  // window yields. The pec kind does not read the name window at all, but its role is still taken.
  const Case cases[] = {
      {"mario.bianchi@rossi.it", "Scrivi a Mario Bianchi per gli ordini", "", "personal", "Mario Bianchi", "", 75},
      {"mario.bianchi@rossi.it", "", "", "personal", "Mario Bianchi", "", 60},
      {"m.bianchi@rossi.it", "", "", "generic", "", "", 50},
      {"mbianchi@rossi.it", "Ufficio acquisti: Marco Bianchi", "", "personal", "Marco Bianchi", "", 75},
      {"mbianchi@rossi.it", "Ufficio acquisti", "", "generic", "", "", 50},
      {"mbianchi@rossi.it", "", "", "generic", "", "", 50},
      {"info@rossi.it", "Mario Bianchi", "il titolare risponde", "generic", "", "titolare", 50},
      {"pec@rossi.it", "Mario Bianchi", "direttore commerciale", "pec", "", "direttore commerciale", 50},
  };
  for (const Case& c : cases) {
    // The phone is copied as given: "+39055" has five digits, which _normalize_phone would turn
    // into "", and must still arrive unchanged.
    const ExtractedContact r = _contact_for(c.email, company, page, "+39055", c.name_window, c.role_window);
    EXPECT_EQ(r.email_kind, c.kind) << c.email << " / " << c.name_window;
    EXPECT_EQ(r.full_name, c.full_name) << c.email << " / " << c.name_window;
    EXPECT_EQ(r.role, c.role) << c.email;
    EXPECT_EQ(r.confidence, c.confidence) << c.email << " / " << c.name_window;
    EXPECT_EQ(r.company_name, "Rossi Srl");
    EXPECT_EQ(r.website, "https://rossi.it");
    EXPECT_EQ(r.source_url, "https://rossi.it/contatti");
    EXPECT_EQ(r.phone, "+39055");
    EXPECT_EQ(r.email, c.email);
  }
}

TEST(ScoutContacts, AcceptedAddresses) {
  for (const char* ok : {"info@rossi.it", "mario.rossi+ordini@rossi-srl.com"}) EXPECT_TRUE(_is_valid_email(ok)) << ok;
  for (const char* bad : {"info @rossi.it", "a@b@rossi.it", "info@rossi.i", "info@rossi.12", "info@rossi.it\n",
                          "info%40x@rossi.it", "logo@2x.png", "info@example.com", "",
                          "\xC3@\xA9.com@rossi.it"})
    EXPECT_FALSE(_is_valid_email(bad)) << bad;
}

// Texts built from the pieces an address is made of: accepted exactly when the pattern matches
// the whole text and the address is plausible and no example.
TEST(ScoutContacts, AcceptedAsTheWholePatternMatchReadsThem) {
  const char* const pieces[] = {"a", "Z", "9", ".", "-", "_", "+", "%", "@", "\u00e9", " ", "\n", "it", "com", "x@y"};
  std::mt19937 rng(104);
  std::size_t accepted = 0;
  for (int i = 0; i < 100000; ++i) {
    const auto some = [&](int most) {
      std::string out;
      for (int k = 1 + static_cast<int>(rng() % most); k > 0; --k) out += pieces[rng() % std::size(pieces)];
      return out;
    };
    // Mostly shaped as an address, a piece here and there in the wrong place.
    std::string s = rng() % 4 == 0 ? some(9) : some(3) + "@" + some(3) + (rng() % 2 ? ".it" : ".c" + some(2));
    if (rng() % 3 == 0) {
      std::size_t at = rng() % (s.size() + 1);
      while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;  // not inside a character
      s.insert(at, pieces[rng() % std::size(pieces)]);
    }
    // The shape is judged here by the regular expression and in _is_valid_email by character
    // loops, so a change to one alone can show up as a mismatch. The other two checks are the same
    // functions on both sides.
    const bool expected =
        email_pattern().fullmatch(s).has_value() && _is_plausible_email(s) && !_is_placeholder_email(s);
    EXPECT_EQ(_is_valid_email(s), expected) << s;
    accepted += expected;
  }
  // Without this floor the comparison could pass with nearly all texts refused on both sides; 1000
  // is one percent of them.
  EXPECT_GT(accepted, 1000u);
}

TEST(ScoutContacts, MergeAndDeduplication) {
  const ExtractedContact full{.full_name = "A", .role = "r", .email = "x@y.it", .phone = "1", .confidence = 50};
  const ExtractedContact other{.full_name = "B", .role = "s", .email = "x@y.it", .phone = "2", .confidence = 80};
  EXPECT_EQ(_merge_contact(full, other), full);
  const ExtractedContact no_role{.full_name = "A", .email = "x@y.it", .confidence = 50};
  // The first argument wins by position: _merge_contact compares no confidence, so the result
  // keeps 50 although the other record has 80.
  const ExtractedContact merged = _merge_contact(no_role, other);
  EXPECT_EQ(merged.full_name, "A");
  EXPECT_EQ(merged.role, "s");
  EXPECT_EQ(merged.phone, "2");
  EXPECT_EQ(merged.confidence, 50);

  EXPECT_TRUE(dedupe_by_email({}).empty());
  const ExtractedContact a{.email = "INFO@Y.IT", .phone = "055", .source_url = "a", .confidence = 50};
  const ExtractedContact z{.email = "z@y.it", .source_url = "z"};
  const ExtractedContact b{.full_name = "Bea", .email = "info@y.it", .source_url = "b", .confidence = 75};
  const ExtractedContact c{.role = "ceo", .email = "Info@y.it", .source_url = "c", .confidence = 75};
  // a takes position 0 and z position 1. b has 75 against 50, so it replaces a in place and takes
  // over its phone. c only equals 75, so b stays and gains the role.
  const auto out = dedupe_by_email({a, z, b, c});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].source_url, "b");  // the winner, at the first record's position
  EXPECT_EQ(out[0].email, "info@y.it");
  EXPECT_EQ(out[0].full_name, "Bea");
  EXPECT_EQ(out[0].phone, "055");  // from the first loser
  EXPECT_EQ(out[0].role, "ceo");   // from the later equal one, accumulated
  EXPECT_EQ(out[1].source_url, "z");
  // Neither record sets a confidence, so they tie: the first stays and still takes the name it
  // lacks.
  const auto tie = dedupe_by_email({ExtractedContact{.email = "t@y.it", .source_url = "1"},
                                    ExtractedContact{.full_name = "N", .email = "t@y.it", .source_url = "2"}});
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].source_url, "1");
  EXPECT_EQ(tie[0].full_name, "N");
}

}  // namespace
}  // namespace vokmar::core::scout
