/*
 * Checks the recognition functions by running tables of inputs through them and comparing exact
 * results. The first tests take the rules one at a time: kind of address, plausibility,
 * placeholders, site ownership, names and roles. Then the match spans of the patterns are compared
 * with expected spans stored in a JSON file. The page tests join the pieces: they find the
 * addresses in a sample page, cut a text window at each one and ask for its kind, names and role.
 * The tests share constants and small helpers but no changing state, so they can run in any order.
 */
#include "vokmar/core/scout/recognition.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "vokmar/core/ingestion/email_domains.h"
#include "vokmar/core/scout/names.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {
namespace {

using Strings = std::vector<std::string>;

// The hyphen matters to the ownership tests: without it the first label reads zambrinimpianti,
// which is how zambrinimpianti.com counts as the same site.
constexpr const char* kSite = "zambrin-impianti.it";

// ---- Address kinds ----------------------------------------------------------------------------

TEST(ScoutRecognition, ClassifyWorkedTable) {
  // The expected tokens belong to the lower-cased local part, the expected kind to the whole
  // address, so a row can show person-like tokens whose kind is still "pec" because of the domain.
  struct Case {
    std::string localpart;
    std::string domain;  // empty: the company's domain
    Strings tokens;
    std::string kind;
  };
  // A title is dropped only while three tokens or more remain: dott.elio.zambrin becomes elio,
  // zambrin, but dott.zambrin keeps both and has no given name. By the same rule sig.ra.zambrin
  // loses sig and is left with ra, zambrin. In zambrin.elio.dario the second and third tokens are
  // both given names, so it is personal; in zambrin.elio.quarvin the third is not, so it is
  // generic. Four tokens exceed LOCALPART_MAX_TOKENS whatever they contain.
  const std::vector<Case> cases = {
      {"elio.zambrin", "", {"elio", "zambrin"}, "personal"},
      {"zambrin.elio", "", {"zambrin", "elio"}, "personal"},
      {"Elio_Zambrin", "", {"elio", "zambrin"}, "personal"},
      {"e.zambrin", "", {"e", "zambrin"}, "personal"},
      {"zambrin.e", "", {"zambrin", "e"}, "personal"},
      {"dott.elio.zambrin", "", {"elio", "zambrin"}, "personal"},
      {"elio.dario.zambrin", "", {"elio", "dario", "zambrin"}, "personal"},
      {"zambrin.elio.dario", "", {"zambrin", "elio", "dario"}, "personal"},
      {"elio.de.zambrin", "", {"elio", "de", "zambrin"}, "personal"},
      {"zambrin.quarvin", "", {"zambrin", "quarvin"}, "generic"},
      {"zambrin.elio.quarvin", "", {"zambrin", "elio", "quarvin"}, "generic"},
      {"eliozambrin", "", {"eliozambrin"}, "generic"},
      {"ezambrin", "", {"ezambrin"}, "generic"},
      {"elio", "", {"elio"}, "generic"},
      {"dott.zambrin", "", {"dott", "zambrin"}, "generic"},
      {"e.z", "", {"e", "z"}, "generic"},
      {"e.zambrin.quarvin", "", {"e", "zambrin", "quarvin"}, "generic"},
      {"elio.zambrin2", "", {"elio", "zambrin2"}, "generic"},
      {"elio-zambrin", "", {"elio-zambrin"}, "generic"},
      {"elio.zambrin.quarvin.dario", "", {"elio", "zambrin", "quarvin", "dario"}, "generic"},
      {"ufficio.tecnico", "", {"ufficio", "tecnico"}, "generic"},
      {"servizio.clienti", "", {"servizio", "clienti"}, "generic"},
      {"elio.sales", "", {"elio", "sales"}, "generic"},
      {"zambrin.srl", "", {"zambrin", "srl"}, "generic"},
      {"info", "", {"info"}, "generic"},
      {"info", "pec.zambrin-impianti.it", {"info"}, "pec"},
      {"elio.zambrin", "pec.zambrin-impianti.it", {"elio", "zambrin"}, "pec"},
      {"pec", "", {"pec"}, "pec"},
      {"pec.info", "", {"pec", "info"}, "generic"},
      {"sigra.elio.zambrin", "", {"elio", "zambrin"}, "personal"},
      {"sig.ra.zambrin", "", {"ra", "zambrin"}, "generic"},
      {".elio..zambrin.", "", {"elio", "zambrin"}, "personal"},
      {"pecmail", "", {"pecmail"}, "generic"},
  };
  for (const Case& c : cases) {
    const std::string email = c.localpart + "@" + (c.domain.empty() ? kSite : c.domain);
    SCOPED_TRACE(email);
    // The tokeniser keeps case, so its input is lowered here; the classifier gets the address as
    // written and has to lower it itself, which Elio_Zambrin exercises.
    EXPECT_EQ(_localpart_tokens(text::lower(c.localpart)), c.tokens);
    EXPECT_EQ(classify_email_kind(email), c.kind);
  }
}

TEST(ScoutRecognition, ClassifyFurtherEdges) {
  // Splitting at the last "@" leaves any earlier one inside the local part:
  // elio.zambrin@x@zambrin-impianti.it gives the token zambrin@x, which is not all letters, so no
  // personal form. An empty domain does not stop a personal result, because the domain matters
  // only for certified mail.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ELIO.ZAMBRIN@zambrin-impianti.it \n", "personal"},
      {"PEC@zambrin-impianti.it", "pec"},
      {"zambrin-impianti.it", "generic"},
      {"", "generic"},
      {"elio.zambrin@", "personal"},
      {"elio@zambrin@zambrin-impianti.it", "generic"},
      {"elio.zambrin@x@zambrin-impianti.it", "generic"},
      {"info@PEC.zambrin-impianti.it", "pec"},
  };
  for (const auto& [email, kind] : cases) EXPECT_EQ(classify_email_kind(email), kind) << email;
  // The title is recognised in spite of its capital, and the remaining tokens keep theirs.
  EXPECT_EQ(_localpart_tokens("Dott.Elio.Zambrin"), (Strings{"Elio", "Zambrin"}));
  EXPECT_EQ(_localpart_tokens(""), Strings{});
  // Plus and hyphen do not separate tokens, so the whole text stays one token.
  EXPECT_EQ(_localpart_tokens("elio+x-y"), Strings{"elio+x-y"});
}

TEST(ScoutRecognition, TokenForms) {
  EXPECT_TRUE(_is_initial_form({"e", "zambrin"}));
  EXPECT_TRUE(_is_initial_form({"zambrin", "e"}));
  EXPECT_FALSE(_is_initial_form({"elio", "zambrin"}));
  EXPECT_FALSE(_is_initial_form({"e", "z", "zambrin"}));
  EXPECT_TRUE(_is_personal_form({"e", "zambrin"}));
  // Two single letters leave no surname, so one of the two tokens must be longer.
  EXPECT_FALSE(_is_personal_form({"e", "z"}));
  EXPECT_FALSE(_is_personal_form({"elio"}));
  // Tokens must be ASCII letters: an accented letter or an apostrophe disqualifies the whole local
  // part, even beside a good token.
  EXPECT_FALSE(_is_personal_form({"élio", "zambrin"}));
  EXPECT_FALSE(_is_personal_form({"elio", "o'zambrin"}));
  // Three tokens: the first, or the second and third together; no other place counts.
  EXPECT_TRUE(_has_given_name({"elio", "zambrin", "quarvin"}));
  EXPECT_TRUE(_has_given_name({"zambrin", "elio", "ada"}));
  EXPECT_FALSE(_has_given_name({"zambrin", "quarvin", "elio"}));
  EXPECT_FALSE(_has_given_name({"zambrin", "elio", "quarvin"}));
  // The given-name lookup ignores case, unlike the comparison with GENERIC_LOCALPARTS in
  // _is_concatenated_candidate.
  EXPECT_TRUE(_has_given_name({"zambrin", "Elio"}));
  // A single token is never enough, even when it is a known given name.
  EXPECT_FALSE(_has_given_name({"elio"}));
}

TEST(ScoutRecognition, ConcatenatedCandidate) {
  // Being a candidate only means that a page window may be searched for the name. The token is
  // judged whole, so ufficiotecnico passes although it joins two ordinary words.
  for (const char* yes : {"eliozambrin", "ezambrin", "zambrin", "ufficiotecnico", "ZAMBRIN"})
    EXPECT_TRUE(_is_concatenated_candidate(yes)) << yes;
  // Each word fails for its own reason: zamb has four letters where five are needed, roberto is
  // long enough but a given name, and the hyphen, the dot and the accented letter are not ASCII
  // letters. The capital in Marketing does not get a role word past the check.
  for (const char* no : {"elio", "marketing", "noreply", "elio.zambrin", "e-zambrin", "zamb", "Marketing",
                         "roberto", "zàmbrin", ""})
    EXPECT_FALSE(_is_concatenated_candidate(no)) << no;
}

TEST(ScoutRecognition, GenericLocalpartsAreRoleWords) {
  // The sizes are fixed here, so an entry added to or removed from one of these lists has to be
  // matched by a change in this test.
  EXPECT_EQ(GENERIC_LOCALPARTS.size(), 20u);
  EXPECT_EQ(ASSET_EXTENSIONS.size(), 15u);
  EXPECT_EQ(PLACEHOLDER_LOCALPARTS.size(), 25u);
  EXPECT_EQ(PLACEHOLDER_FREE_MAIL_LOCALPARTS.size(), 5u);
  // Because every generic mailbox is also a role word, a check of tokens against the role words
  // alone also keeps these mailbox names out of personal forms.
  for (const std::string& local : GENERIC_LOCALPARTS) EXPECT_TRUE(ROLE_LOCALPART_TOKENS.contains(local)) << local;
}

TEST(ScoutRecognition, PecRule) {
  EXPECT_TRUE(_is_pec("pec", kSite));
  EXPECT_FALSE(_is_pec("PEC", kSite));  // callers lower-case first
  EXPECT_FALSE(_is_pec("pec.info", kSite));
  EXPECT_FALSE(_is_pec("pecmail", kSite));
  EXPECT_TRUE(_is_pec("info", "pec.zambrin-impianti.it"));
  // The pec label may stand below another label of the domain, not just at its head.
  EXPECT_TRUE(_is_pec("info", "mail.pec.zambrin-impianti.it"));
}

// ---- Plausibility, placeholders and site ownership -------------------------------------------

// The fake domains are reserved example domains and service domains: each matches equal or as a
// subdomain, never as a mere ending of a label.
TEST(ScoutRecognition, FakeDomains) {
  for (std::string_view fake : FAKE_DOMAINS) {
    const std::string domain(fake);
    EXPECT_FALSE(_is_plausible_email("info@" + domain)) << domain;
    // Two extra labels in front show that any depth below a fake domain is covered, not just one
    // level.
    EXPECT_FALSE(_is_plausible_email("info@o123.ingest." + domain)) << domain;
    EXPECT_TRUE(_is_plausible_email("info@my" + domain)) << domain;
    EXPECT_TRUE(_is_placeholder_domain(domain));
    EXPECT_TRUE(_is_placeholder_domain("WWW." + text::upper(domain)));
    EXPECT_TRUE(_is_placeholder_domain("shop." + domain));
    EXPECT_FALSE(_is_placeholder_domain("my" + domain));
    // The match is tied to the end of the domain: a fake domain followed by another label is a
    // different domain.
    EXPECT_FALSE(_is_placeholder_domain(domain + ".it"));
  }
  EXPECT_FALSE(_is_placeholder_domain(kSite));
  EXPECT_FALSE(_is_placeholder_domain(""));
  // Exact comparison: the plausibility test does not lower-case or drop "www.".
  EXPECT_TRUE(_is_plausible_email("info@EXAMPLE.COM"));
}

TEST(ScoutRecognition, Plausible) {
  // The two strings stand on either side of the limit: 64 characters are accepted, 65 are not.
  const std::string local64(64, 'a');
  const std::string local65(65, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"info@zambrin-impianti.it", true},
      {"logo@2x.png", false},
      {"elio%40zambrin@zambrin-impianti.it", false},
      {"info@zambrin-impianti", false},
      {local64 + "@zambrin-impianti.it", true},
      {local65 + "@zambrin-impianti.it", false},
      {std::string(64 / 2, 'a') + "àè" + std::string(30, 'a') + "@zambrin-impianti.it", true},  // 64 code points
      {"info@example.com", false},
      {"info@mail.example.it", false},
      {"zambrin-impianti.it", false},
      {"@zambrin-impianti.it", false},
      {"a@b@zambrin-impianti.it", true},
      {"style@zambrin-impianti.css", false},
      {"x@cdn.zambrin.woff2", false},
      {"info@zambrin.png.it", true},
      {"info@zambrin-impianti.PNG", true},
  };
  for (const auto& [email, result] : cases) EXPECT_EQ(_is_plausible_email(email), result) << email;
}

TEST(ScoutRecognition, SameSiteDomain) {
  // The length of the label is taken after the hyphens are removed: z-a-m has five characters but
  // leaves zam, three, which is below the minimum of four, while velb just reaches it. The minimum
  // keeps short labels such as qxo from joining unrelated companies. An empty domain on either
  // side never matches.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"zambrin-impianti.it", "shop.zambrin-impianti.it", true},
      {"mail.zambrin-impianti.it", "zambrin-impianti.it", true},
      {"zambrinimpianti.com", "zambrin-impianti.it", true},
      {"velbor.de", "velbor.it", true},
      {"qxo.com", "qxo.it", false},
      {"velb.com", "velb.it", true},
      {"velbor.it", "zambrin-impianti.it", false},
      {"", "zambrin-impianti.it", false},
      {"zambrin-impianti.it", "", false},
      {"velbor.wordpress.com", "velbor.it", true},
      {"z-a-m.it", "zam.com", false},
  };
  for (const auto& [a, b, result] : cases) EXPECT_EQ(_same_site_domain(a, b), result) << a << " " << b;
}

TEST(ScoutRecognition, PlaceholderEmail) {
  // The provider domain is taken from the list itself, so the test does not depend on which
  // provider stands first; it does need the list to have an entry.
  const std::string free_mail(ingestion::email_domains::FREE_EMAIL_DOMAINS[0]);
  // Local parts are compared whole, so users and user2 are not examples although user is one. The
  // same elio.zambrin is an example on a provider domain and a real address on the company's own.
  // A text without "@" is judged entirely as a local part.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"nome.cognome@zambrin-impianti.it", true},
      {"USER@zambrin-impianti.it", true},
      {"user", true},
      {"elio.zambrin@" + free_mail, true},
      {"ELIOZAMBRIN@" + free_mail, true},
      {"email@" + free_mail, true},
      {"elio.zambrin@zambrin-impianti.it", false},
      {"mail@zambrin-impianti.it", false},
      {"users@zambrin-impianti.it", false},
      {"user2@" + free_mail, false},
      {"info@zambrin-impianti.it", false},
      {"mail@x@" + free_mail, false},  // split at the first "@"
      {"elio.zambrin@pec.zambrin-impianti.it", true},  // a certified-mail domain is a provider domain
  };
  for (const auto& [email, result] : cases) EXPECT_EQ(_is_placeholder_email(email), result) << email;
}

TEST(ScoutRecognition, PlaceholderSpans) {
  // The input mixes three attributes that match with two that do not: one has no quotes, and in
  // xplaceholder the word does not start at a boundary.
  const std::string html =
      R"(<input placeholder="nome@esempio.it"><input data-placeholder='a@b.it' x>)"
      R"(<input PLACEHOLDER = "x"><input placeholder=unquoted@x.it><input xplaceholder="q">)";
  const auto spans = _placeholder_spans(html);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(html.substr(spans[0].first, spans[0].second - spans[0].first), R"(placeholder="nome@esempio.it")");
  // A hyphen is a word boundary, so data-placeholder does match, but the span starts at
  // placeholder and leaves the prefix out.
  EXPECT_EQ(html.substr(spans[1].first, spans[1].second - spans[1].first), "placeholder='a@b.it'");
  EXPECT_EQ(html.substr(spans[2].first, spans[2].second - spans[2].first), R"(PLACEHOLDER = "x")");
  const std::size_t at = html.find("nome@");
  EXPECT_TRUE(_inside_spans(at, spans));
  EXPECT_TRUE(_inside_spans(spans[0].first, spans));
  // Spans are half open: the first byte belongs to the span, the byte just after the closing quote
  // does not.
  EXPECT_FALSE(_inside_spans(spans[0].second, spans));
  EXPECT_FALSE(_inside_spans(html.find("unquoted@"), spans));
  EXPECT_FALSE(_inside_spans(0, {}));
  // Byte offsets also past non-ASCII text.
  const std::string accented = "Società è <input placeholder=\"tuo@x.it\">";
  const auto s2 = _placeholder_spans(accented);
  ASSERT_EQ(s2.size(), 1u);
  // The two accented letters take two bytes each, so the attribute starts at byte 19 but at code
  // point 17. An offset in code points would miss it.
  EXPECT_EQ(s2[0].first, accented.find("placeholder"));
  // Only the closing angle bracket follows the attribute, hence the size less one.
  EXPECT_EQ(s2[0].second, accented.size() - 1);
}

// Sets just the address and its kind, the two values on which the site filter decides; the other
// members keep their defaults.
ExtractedContact contact(std::string email, std::string kind = "generic") {
  ExtractedContact c;
  c.email = std::move(email);
  c.email_kind = std::move(kind);
  return c;
}

// Reduces contacts to their addresses without sorting, so comparing the result checks the order as
// well as the selection.
Strings emails_of(const std::vector<ExtractedContact>& contacts) {
  Strings out;
  for (const auto& c : contacts) out.push_back(c.email);
  return out;
}

TEST(ScoutRecognition, FilterBySiteDomain) {
  const auto& free = ingestion::email_domains::FREE_EMAIL_DOMAINS;
  // Builds an address at the i-th provider domain. The cases go up to index 3, so the provider
  // list needs at least four entries.
  auto fm = [&](int i, const char* local = "a") { return std::string(local) + "@" + std::string(free[i]); };
  struct Case {
    std::string site;
    std::vector<ExtractedContact> in;
    Strings kept;
    std::size_t dropped;
    std::size_t free_kept;
  };
  // An own mailbox that is not certified mail shuts out free mail, so the first row drops two of
  // three. With only a certified own box, both free-mail addresses stay. The limit is not a
  // cut-off: three free-mail contacts are all kept, but four are all dropped, not just the surplus
  // one.
  const std::vector<Case> cases = {
      {kSite, {contact("info@zambrin-impianti.it"), contact(fm(0)), contact("info@velbor.it")},
       {"info@zambrin-impianti.it"}, 2, 0},
      {kSite,
       {contact("info@pec.zambrin-impianti.it", "pec"), contact(fm(0)), contact("info@velbor.it"), contact(fm(1))},
       {"info@pec.zambrin-impianti.it", fm(0), fm(1)}, 1, 2},
      {kSite, {contact(fm(0)), contact(fm(1)), contact(fm(2)), contact("info@velbor.it")}, {fm(0), fm(1), fm(2)}, 1, 3},
      {kSite, {contact(fm(0)), contact(fm(1)), contact(fm(2)), contact(fm(3))}, {}, 4, 0},
      {kSite, {contact("info@zambrinimpianti.com")}, {"info@zambrinimpianti.com"}, 0, 0},
      // The input order holds: free mail stays ahead of an own certified box.
      {kSite, {contact(fm(0)), contact("x@pec.zambrin-impianti.it", "pec")}, {fm(0), "x@pec.zambrin-impianti.it"}, 0, 1},
      // Certified mail on a provider's domain is free mail.
      {kSite, {contact("studio@pec.velbor-studio.it", "pec"), contact("info@velbor.it")}, {"studio@pec.velbor-studio.it"}, 1, 1},
      // An empty site domain has no own contact.
      {"", {contact("info@zambrin-impianti.it"), contact(fm(0))}, {fm(0)}, 1, 1},
      // A fake site domain keeps everything.
      {"www.example.com", {contact("info@velbor.it"), contact(fm(0))}, {"info@velbor.it", fm(0)}, 0, 0},
      {kSite, {}, {}, 0, 0},
      // An address without "@" is judged on its whole text.
      {kSite, {contact("zambrin-impianti.it")}, {"zambrin-impianti.it"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(emails_of(c.in)));
    // The filter takes its contacts by value, so it works on a copy and the row stays unchanged
    // for the trace and the comparisons.
    const SiteFilterResult r = _filter_by_site_domain(c.in, c.site);
    EXPECT_EQ(emails_of(r.kept), c.kept);
    EXPECT_EQ(r.dropped, c.dropped);
    // The count covers free mail admitted by the rule for free mail: with a fake site domain the
    // provider address is kept, yet the count stays 0.
    EXPECT_EQ(r.free_mail_kept, c.free_kept);
  }
}

// ---- Names from local parts ------------------------------------------------------------------

TEST(ScoutRecognition, NameFromLocalpart) {
  // The position of a word decides. As a second word bruno may be a surname too, so zambrin.bruno
  // gives nothing while bruno.zambrin gives a name. A place word at the head blocks villa.elena,
  // but at the end, in elio.villa, it is accepted as a surname. An initial or a trade word empties
  // the result even beside a given name. When the given names stand last, as in zambrin.ada.elena,
  // they are moved to the front.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"elio.zambrin", "Elio Zambrin"},   {"zambrin.elio", "Elio Zambrin"},     {"elio_zambrin", "Elio Zambrin"},
      {"dott.elio.zambrin", "Elio Zambrin"}, {"ada.elena.zambrin", "Ada Elena Zambrin"},
      {"zambrin.ada.elena", "Ada Elena Zambrin"}, {"e.zambrin", ""},      {"zambrin.e", ""},
      {"bruno.zambrin", "Bruno Zambrin"}, {"zambrin.bruno", ""},            {"villa.elena", ""},
      {"della.rosa", ""},                 {"elio.villa", "Elio Villa"},     {"santo.zambrin", "Santo Zambrin"},
      {"sarto.elio", ""},                 {"elio.sarto", ""},               {"elio.de.zambrin", ""},
      {"zambrin.quarto", ""},             {"info.elio", ""},                {"eliozambrin", ""},
      {"elio-zambrin", ""},               {"elio.bruno", "Elio Bruno"},     {"dott.zambrin", ""},
      {"", ""},                           {"zambrin.quarvin.elio", ""},     {"villa.elio.ada", ""},
  };
  for (const auto& [local, name] : cases) EXPECT_EQ(_name_from_localpart(local), name) << local;
}

TEST(ScoutRecognition, StructuralHead) {
  // Case and accents are folded before the lookup. Santo is a head word here although
  // santo.zambrin still yields a name, so this answer alone does not rule a name out.
  for (const char* yes : {"de", "DELLA", "villa", "Santo", "Café", "borgo"}) EXPECT_TRUE(_is_structural_head(yes)) << yes;
  for (const char* no : {"elio", "zambrin", "", "ufficio"}) EXPECT_FALSE(_is_structural_head(no)) << no;
}

// Long and hostile windows give an answer and never an exception.
TEST(ScoutRecognition, LongWindows) {
  std::string words;
  // No-break spaces count as white space in a name run, so this builds a single run of 5000 name
  // words and puts the window search under load.
  for (int i = 0; i < 5000; ++i) words += "Abcdef\u00a0";
  words = text::to_valid_utf8(words);
  // One word of 200,000 capitals: it looks like the start of a name but has no second word to
  // complete a run.
  std::string caps(200000, 'A');
  // The quote is opened and never closed, so the attribute pattern has to read to the end before
  // it can give up.
  std::string quotes = "placeholder=\"" + std::string(100000, 'x');
  for (const std::string& w : {words + "Elio Zambrin", caps, quotes, words + "1"}) {
    EXPECT_NO_THROW(_name_from_context(w, "elio.zambrin"));
    EXPECT_NO_THROW(_name_from_context(w, "eliozambrin"));
    EXPECT_NO_THROW(_role_from_context(w));
    EXPECT_NO_THROW(_placeholder_spans(w));
  }
  // The name must still be found as the last two words of a run of 5003, behind a stop word at its
  // start.
  EXPECT_EQ(_name_from_context("Via " + words + "Elio Zambrin", "elio.zambrin"), "Elio Zambrin");
}

TEST(ScoutRecognition, OrderedLettersDisplay) {
  // Words are turned round only when the order is clear: Bruno in second place could itself be the
  // surname, Bruno in first place is already a given name, and three words stay as printed.
  EXPECT_EQ(_ordered_name({"Zambrin", "Elio"}), "Elio Zambrin");
  EXPECT_EQ(_ordered_name({"Zambrin", "Bruno"}), "Zambrin Bruno");
  EXPECT_EQ(_ordered_name({"Bruno", "Elio"}), "Bruno Elio");
  EXPECT_EQ(_ordered_name({"Zambrin", "Ada", "Elena"}), "Zambrin Ada Elena");
  EXPECT_EQ(_ordered_name({"Elio"}), "Elio");
  EXPECT_EQ(_ordered_name({}), "");

  // Accents and ligatures are decomposed before the filter, so É leaves e and ﬁ leaves fi. Letters
  // without a decomposition are lost rather than replaced: Ł disappears from Łukasz, and ß gives
  // an empty result, not ss.
  const std::vector<std::pair<std::string, std::string>> letters = {
      {"D'Orvell", "dorvell"}, {"Zambrin-Orvell", "zambrinorvell"}, {"Élio", "elio"}, {"De Zambrin", "dezambrin"},
      {"D’Orvell2", "dorvell"}, {"ß", ""}, {"42", ""}, {"Łukasz", "ukasz"}, {"ﬁlippo", "filippo"}};
  for (const auto& [w, out] : letters) EXPECT_EQ(_letters(w), out) << w;

  // One lower-case letter is enough to leave a word alone, which protects McZAMBRIN and also
  // STRAßE. An apostrophe or hyphen ends a run, so the next letter stays a capital: D'Orvell. The
  // multiplication sign lies between À and Þ and therefore does not end a run, which makes
  // ÀDA×ÈLIO into Àda×èlio. Greek capitals lie outside the ranges and stay as they are.
  const std::vector<std::pair<std::string, std::string>> display = {
      {"ZAMBRIN", "Zambrin"},   {"D'ORVELL", "D'Orvell"},       {"ZAMBRIN-ORVELL", "Zambrin-Orvell"},
      {"ÉLIO", "Élio"},         {"McZAMBRIN", "McZAMBRIN"},     {"E", "E"},
      {"DE", "De"},             {"D’ORVELL", "D’Orvell"},       {"zambrin", "zambrin"},
      {"Zambrin", "Zambrin"},   {"ZAMBRIN2", "Zambrin2"},       {"42", "42"},
      {"ÀDA×ÈLIO", "Àda×èlio"}, {"STRAßE", "STRAßE"},           {"ΑΘΗΝΑ", "ΑΘΗΝΑ"},
      {"DE ZAMBRIN", "De Zambrin"}, {"É", "É"},                 {"Ǆ", "Ǆ"},
      {"ǅA", "ǅA"},             {"ÿVES", "ÿVES"},               {"ÝVES", "Ýves"},
  };
  for (const auto& [w, out] : display) EXPECT_EQ(_display_word(w), out) << w;
}

// ---- Names and roles from page text ----------------------------------------------------------

TEST(ScoutRecognition, NameFromContext) {
  struct Case {
    std::string localpart;
    std::string window;
    std::string name;
  };
  // An initial needs a given name that starts with it: Impianti fits the i of i.zambrin but is no
  // given name. A particle may be joined to its surname, so dezambrin matches De Zambrin. Elio Ada
  // Zambrin fails for elio.zambrin, since joining Ada to a neighbour matches neither token. A
  // one-token local part accepts only given name before surname, so Zambrin Elio gives nothing for
  // eliozambrin. When two people fit e.zambrin, the one printed first is returned.
  const std::vector<Case> cases = {
      {"elio.zambrin", "Elio Zambrin Titolare", "Elio Zambrin"},
      {"elio.zambrin", "Ufficio tecnico ZAMBRIN Elio", "Elio Zambrin"},
      {"elio.zambrin", "ELIO ZAMBRIN", "Elio Zambrin"},
      {"zambrin.elio", "Elio Zambrin", "Elio Zambrin"},
      {"dott.elio.zambrin", "Dott. Elio Zambrin", "Elio Zambrin"},
      {"e.zambrin", "Elio Zambrin", "Elio Zambrin"},
      {"e.zambrin", "Studio Zambrin", ""},
      {"e.zambrin", "Ada Zambrin", ""},
      {"zambrin.e", "Zambrin Elio", "Elio Zambrin"},
      {"i.zambrin", "Impianti Zambrin", ""},
      {"de.zambrin", "Elio De Zambrin", "Elio De Zambrin"},
      {"elio.de.zambrin", "Elio De Zambrin", "Elio De Zambrin"},
      {"de.zambrin", "De Zambrin", ""},
      {"de.zambrin", "Impianti De Zambrin", ""},
      {"elio.dezambrin", "Elio De Zambrin", "Elio De Zambrin"},
      {"e.dezambrin", "Elio De Zambrin", "Elio De Zambrin"},
      {"o.dorvell", "Olga D'Orvell", "Olga D'Orvell"},
      {"o.dorvell", "Olga D'ORVELL", "Olga D'Orvell"},
      {"o.dorvell", "Olga D’Orvell", "Olga D’Orvell"},
      {"eliozambrin", "Elio Zambrin", "Elio Zambrin"},
      {"ezambrin", "Elio Zambrin", "Elio Zambrin"},
      {"zambrine", "Elio Zambrin", "Elio Zambrin"},
      {"eliozambrin", "Zambrin Elio", ""},
      {"elio-zambrin", "Elio Zambrin", "Elio Zambrin"},
      {"elio", "Elio Zambrin", ""},
      {"elio.elio", "Elio Elio", ""},
      {"elio.zambrin2", "Elio Zambrin", ""},
      {"elio.zambrin", "Elio zambrin", ""},
      {"e.zambrin", "E. Zambrin", ""},
      {"elio.zambrin", "Elio Ada Zambrin", ""},
      {"e.zambrin", "Ettore Zambrin, Elio Zambrin", "Ettore Zambrin"},
      {"elio.zambrin", "Privacy Elio Zambrin", "Elio Zambrin"},
      {"ivo.viale", "Ivo Viale Amministratore", ""},
      {"elio.zambrin", "", ""},
      {"", "Elio Zambrin", ""},
      // Accents, no-break spaces and the address itself in the window.
      {"elio.zambrin", "Contatti: ÉLIO\u00a0ZAMBRIN elio.zambrin@zambrin-impianti.it", "Élio Zambrin"},
      {"nicolo.zambrin", "Nicolò Zambrin", "Nicolò Zambrin"},
      // Width size before size + 1 within one run: the exact window later in the run wins.
      {"elio.dezambrin", "Elio De Zambrin Ada Elio Dezambrin", "Elio Dezambrin"},
      // A stop word rejects its windows only; the run's other windows are tried.
      {"elio.zambrin", "Via Roma Elio Zambrin", "Elio Zambrin"},
      {"eliozambrin", "Via Elio Zambrin", "Elio Zambrin"},
      {"eliozambrin", "Elio Via Zambrin", ""},
      // Three words, printed order kept.
      {"zambrin.ada.elena", "Zambrin Ada Elena", "Zambrin Ada Elena"},
      // The given name as a common surname keeps the printed order.
      {"zambrin.bruno", "Zambrin Bruno", "Zambrin Bruno"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_name_from_context(c.window, c.localpart), c.name) << c.localpart << " | " << c.window;
}

TEST(ScoutRecognition, MatchWindow) {
  using Req = std::set<std::string, std::less<>>;
  EXPECT_EQ(_match_window({"Elio", "Zambrin"}, Req{"elio", "zambrin"}, {}, false), (Strings{"Elio", "Zambrin"}));
  // Three words face two tokens, so De and ZAMBRIN are joined and their letters give dezambrin.
  // The pair is put in display form after joining, and its lower-case letter leaves ZAMBRIN in
  // capitals.
  EXPECT_EQ(_match_window({"ELIO", "De", "ZAMBRIN"}, Req{"elio", "dezambrin"}, {}, false),
            (Strings{"Elio", "De ZAMBRIN"}));
  EXPECT_EQ(_match_window({"Elio", "Zambrin", "Ada"}, Req{"elio", "zambrin"}, {}, false), std::nullopt);
  // The token takes Zambrin, and the word left over must start with the initial.
  EXPECT_EQ(_match_window({"Elio", "Zambrin"}, Req{"zambrin"}, {"e"}, false), (Strings{"Elio", "Zambrin"}));
  // A stop word rejects the window even when the local part itself asks for that word.
  EXPECT_EQ(_match_window({"Elio", "Sede"}, Req{"elio", "sede"}, {}, false), std::nullopt);
  // With needs_given set, the tokens de and zambrin leave one word over, and Elio fills that place
  // as the given name.
  EXPECT_EQ(_match_window({"Elio", "De", "Zambrin"}, Req{"de", "zambrin"}, {}, true),
            (Strings{"Elio", "De", "Zambrin"}));
  // Both tokens are present, but a window without any given name is not taken for a person.
  EXPECT_EQ(_match_window({"Zambrin", "Quarvin"}, Req{"zambrin", "quarvin"}, {}, false), std::nullopt);
  // Empty input gives no match, which is different from a match with an empty list of words.
  EXPECT_EQ(_match_window({}, Req{}, {}, false), std::nullopt);
}

TEST(ScoutRecognition, RoleFromContext) {
  // Compounds are searched with exactly one ordinary space, so a double or no-break space leaves
  // only the head word amministratore to match. Underscore, digits and accented letters are word
  // characters: hr_manager, socio2 and Èhr contain no keyword at a boundary. An "@" is not one, so
  // direttore is found inside an address.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Elio Zambrin Amministratore Delegato", "amministratore delegato"},
      {"CEO e fondatore", "fondatore"},
      {"Direttrice commerciale", "direttrice"},
      {"HR manager", "hr manager"},
      {"Co-Founder", "co-founder"},
      {"associazione sociale", ""},
      {"amministratore  delegato", "amministratore"},
      {"amministratore\u00a0delegato", "amministratore"},
      {"Elio Zambrin", ""},
      {"direttore@zambrin-impianti.it", "direttore"},
      {"Responsabile Marketing", "responsabile marketing"},
      {"responsabile comunicazione e marketing", "responsabile comunicazione"},
      {"Responsabile vendite", "responsabile"},
      {"Ufficio Marketing", "ufficio marketing"},
      {"SOCIA", "socia"},
      {"socio2", ""},
      {"hr_manager", ""},
      {"Èhr", ""},
      {"", ""},
  };
  for (const auto& [window, role] : cases) EXPECT_EQ(_role_from_context(window), role) << window;
  // Every compound stands before its head word, so every keyword can win.
  for (std::size_t i = 0; i < ROLE_KEYWORDS.size(); ++i)
    EXPECT_EQ(_role_from_context(std::string(ROLE_KEYWORDS[i])), ROLE_KEYWORDS[i]);
}

// ---- The patterns against python3's re ---------------------------------------------------------

std::string read_file(const std::string& name) {
  // Binary mode leaves line ends untouched, so byte offsets into the text agree with the file on
  // disk.
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/scout/" + name, std::ios::binary);
  // The function returns a value, so a fatal assertion cannot be used here: a missing file is
  // reported by name and an empty string is returned.
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects the matches of a pattern as [start, end] pairs in the layout of the expected data, so
// the two can be compared directly.
boost::json::array spans_of(const text::regex::Regex& pattern, std::string_view subject) {
  boost::json::array out;
  pattern.for_each(subject, [&](const text::regex::Match& m) {
    // The offsets are unsigned and the parsed numbers signed; Boost.JSON compares them by value,
    // so they can still be equal.
    out.push_back(boost::json::array{m.start(), m.end()});
    // Returning true asks for the next match; without it the list would stop short.
    return true;
  });
  return out;
}

// Every match's byte span, on window texts with accents, both apostrophes, no-break spaces,
// digits and upper-case runs (tests/data/scout/make_recognition_expected.py).
TEST(ScoutRecognition, PatternsAgreeWithPython) {
  // The file holds the texts and, for each pattern, one list of spans per text under the same
  // index. The roles have one level more: first the keyword, then the text.
  const auto data = boost::json::parse(read_file("recognition_expected.json")).as_object();
  const auto& texts = data.at("texts").as_array();
  // Fatal on purpose of the loop below: with an empty or shortened list of texts it would check
  // little or nothing and still pass.
  ASSERT_GT(texts.size(), 200u);
  const auto& roles = data.at("roles").as_array();
  // The loop over keywords indexes this array up to 36, so a wrong size has to end the test first.
  ASSERT_EQ(roles.size(), 37u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string t(texts[i].as_string());
    // The escaped form makes no-break spaces and similar characters visible in a failure message.
    SCOPED_TRACE(text::py_repr(t));
    EXPECT_EQ(spans_of(name_run_pattern(), t), data.at("name_run").as_array()[i].as_array());
    EXPECT_EQ(spans_of(placeholder_attr_pattern(), t), data.at("placeholder_attr").as_array()[i].as_array());
    EXPECT_EQ(spans_of(localpart_split_pattern(), t), data.at("localpart_split").as_array()[i].as_array());
    // The token split is the pattern's split with empty pieces dropped (and a leading title
    // dropped from three tokens or more).
    Strings pieces;
    for (std::string& piece : localpart_split_pattern().split(t))
      if (!piece.empty()) pieces.push_back(std::move(piece));
    // Empty pieces must be gone before the count: .dott.zambrin splits into three pieces but has
    // only two tokens, so its title stays.
    if (pieces.size() >= 3 && is_title_token(pieces.front())) pieces.erase(pieces.begin());
    EXPECT_EQ(_localpart_tokens(t), pieces);
    for (std::size_t k = 0; k < 37; ++k)
      EXPECT_EQ(spans_of(role_patterns()[k], t), roles[k].as_array()[i].as_array()) << ROLE_KEYWORDS[k];
  }
}

}  // namespace
}  // namespace vokmar::core::scout

namespace vokmar::core::scout {
namespace {

// The window of `width` code points on either side of byte offset `p`, tags stripped, as the
// contact assembly cuts it.
std::string window_around(const std::string& html, std::size_t p, std::size_t width) {
  // The page is cut at the byte offset first and each half is decoded afterwards, so the offset
  // must fall on a character boundary. Address matches start with an ASCII character, which
  // ensures that.
  const std::u32string before = text::to_code_points(std::string_view(html).substr(0, p));
  const std::u32string after = text::to_code_points(std::string_view(html).substr(p));
  // The subtraction is unsigned, so the test keeps an offset near the start of the page from
  // wrapping round: with 40 code points before it and a width of 110, the window starts at 0.
  const std::size_t from = before.size() > width ? before.size() - width : 0;
  // Tags are removed after cutting, so markup uses up part of the width and the visible text can
  // be much shorter than twice the width.
  return strip_tags(text::from_code_points(before.substr(from)) + text::from_code_points(after.substr(0, width)));
}

// What the recognition functions say about one address. The two names are kept apart so that a
// page test shows which source, window or local part, gave one.
struct Recognised {
  std::string email;
  std::string kind;
  std::string context_name;
  std::string localpart_name;
  std::string role;
  bool operator==(const Recognised&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// the type; failures then show readable rows.
void PrintTo(const Recognised& r, std::ostream* os) {
  *os << r.email << " | " << r.kind << " | " << r.context_name << " | " << r.localpart_name << " | " << r.role;
}

// Each distinct address of the page in page order, at its mailto link's href or else its first
// character, with the kind, the name read from the window, the name of the local part and the role.
std::vector<Recognised> recognise_page(const std::string& html) {
  // Compiled on the first call and reused. The last label needs two letters or more, so a full
  // stop that ends a sentence after an address stays outside the match.
  static const text::regex::Regex address(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  std::vector<Recognised> out;
  std::set<std::string> seen;
  address.for_each(html, [&](const text::regex::Match& m) {
    const std::string email = _normalize_email(m.group());
    // A repeated address is skipped but the scan goes on. The first occurrence therefore fixes the
    // window, and a name beside a later one is not seen.
    if (!seen.insert(email).second) return true;
    std::size_t p = m.start();
    // Built from the address as the page writes it, not from the normalised form, because the
    // search in the page is literal.
    const std::string link = "href=\"mailto:" + std::string(m.group());
    // For an address matched inside its own link this moves the position back 13 bytes, to the
    // start of href. A link that comes after the address is ignored, so the position never moves
    // forward.
    if (std::size_t href = html.find(link); href != std::string::npos && href < p) p = href;
    const std::string window = window_around(html, p, 110);
    const std::string localpart = email.substr(0, email.rfind('@'));
    out.push_back({email, classify_email_kind(email), _name_from_context(window, localpart),
                   _name_from_localpart(localpart), _role_from_context(window)});
    return true;
  });
  return out;
}

TEST(ScoutRecognition, TeamPage) {
  // The kind and the name are independent: de.quarvin is generic because neither token is a given
  // name, yet the window still supplies Olga De Quarvin. For a.dorvell the local part alone gives
  // no name, since an initial cannot be spelled out. The domain makes the last row "pec" whatever
  // its local part says.
  const std::vector<Recognised> expected = {
      {"elio.zambrin@zambrin-impianti.it", "personal", "Elio Zambrin", "Elio Zambrin", "amministratore delegato"},
      {"a.dorvell@zambrin-impianti.it", "personal", "Ada D’Orvell", "", "responsabile marketing"},
      {"de.quarvin@zambrin-impianti.it", "generic", "Olga De Quarvin", "", "direttrice"},
      {"brunovelbor@zambrin-impianti.it", "generic", "Bruno Velbor", "", "co-founder"},
      {"ufficio.tecnico@zambrin-impianti.it", "generic", "", "", ""},  // the co-founder is out of reach
      {"amministrazione@zambrin-impianti.it", "generic", "", "", ""},
      {"zambrinimpianti@pec.zambrin-impianti.it", "pec", "", "", ""},
  };
  EXPECT_EQ(recognise_page(read_file("team_page.html")), expected);
}

TEST(ScoutRecognition, DirectoryPage) {
  // A role is reported without a name too, as for the info address. For quarvin.ettore both
  // sources agree on the given name first, although the local part puts the surname there.
  const std::vector<Recognised> expected = {
      {"quarvin.ettore@velbor-serramenti.it", "personal", "Ettore Quarvin", "Ettore Quarvin", "titolare"},
      {"d.orvell@orvell-arredi.it", "personal", "Dario Orvell", "", "socio"},  // "Titolare" is out of reach
      {"info@studio-zambrin.it", "generic", "", "", "socio"},
      // A person's form with a given name, but the head is a place word: no name from either source
      // (the assembly will keep it generic); the next row's compound is cut after its head word.
      {"villa.elena@villaelena.it", "personal", "", "", "responsabile"},
      {"rosa.quarto@forniquarto.it", "personal", "Rosa Quarto", "Rosa Quarto", "responsabile comunicazione"},
  };
  EXPECT_EQ(recognise_page(read_file("directory_page.html")), expected);
}

}  // namespace
}  // namespace vokmar::core::scout

namespace vokmar::core::scout {
namespace {

// The first keyword of the list wins wherever it stands, also inside another keyword's words.
TEST(ScoutRoleKeywords, FirstOfTheListWhereverItStands) {
  // In the first row two keywords overlap on the word marketing; marketing manager wins although
  // it starts later, because it stands earlier in the table. The same rule picks titolare over
  // socia. In chroma the letters hr have no word boundary around them, so nothing is found.
  const std::pair<const char*, const char*> cases[] = {
      {"responsabile marketing manager", "marketing manager"},
      {"Co-Founder e CEO", "co-founder"},
      {"il CEO e il cto", "ceo"},
      {"DIRETTORE COMMERCIALE Italia", "direttore commerciale"},
      {"hr", "hr"},
      {"chroma", ""},
      {"socia \u00e8 titolare", "titolare"},
      {"", ""},
  };
  for (const auto& [window, role] : cases) EXPECT_EQ(_role_from_context(window), role) << window;
}

}  // namespace
}  // namespace vokmar::core::scout
