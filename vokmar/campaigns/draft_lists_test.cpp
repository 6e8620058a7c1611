// The review screen's draft lists and the pruning of irrelevant prospects on a seeded campaign.
#include "vokmar/campaigns/draft_lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include <boost/json.hpp>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/campaigns/stats.h"
#include "vokmar/core/text/text.h"

namespace vokmar::campaigns {
namespace {

namespace json = boost::json;
using namespace campaigns::testing;

// Keeps the order of the page, so callers can check the sorting; those that care only about the
// selection copy the result into a set.
std::vector<std::string> ids_of(const json::object& page) {
  std::vector<std::string> out;
  for (const auto& item : page.at("items").as_array()) out.emplace_back(item.at("id").as_string());
  return out;
}

// The times are chosen so that the two sort rules disagree: the approved draft is newer than both
// pending ones, so sorting by time alone would put it first. The draft of the deleted prospect is
// pending and newest of all, so it would lead every unfiltered list if the prospect's existence
// were not checked.
class DraftLists : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = add_campaign();
    anna_ = add_prospect(c_, {.category = "Hotel", .full_name = "Anna Bianchi", .company = "Rossi SpA", .email = "anna@rossi.example"});
    luca_ = add_prospect(c_, {.category = "Bar", .full_name = "Luca Verdi", .company = "Caffè Nero", .email = "luca@nero.example"});
    gone_ = add_prospect(c_, {.full_name = "Gone"});
    pending10_ = add_draft(c_, anna_, {.created_at = "2024-05-01 10:00:00", .subject = "Proposta"});
    pending11_ = add_draft(c_, luca_, {.created_at = "2024-05-01 11:00:00", .subject = "Invito"});
    approved12_ = add_draft(c_, anna_, {.review_status = "approved", .created_at = "2024-05-01 12:00:00"});
    // The draft is added while its prospect still exists; the prospect is deleted afterwards.
    add_draft(c_, gone_, {.created_at = "2024-05-01 13:00:00"});
    delete_prospect(gone_);
  }
  vokmar::testing::TempDatabase db_;
  std::string c_, anna_, luca_, gone_, pending10_, pending11_, approved12_;
};

// Expected order: pending 11:00, pending 10:00, then approved 12:00. The total is 3 and not 4,
// because the draft without a prospect is dropped before counting, not just left off the page.
TEST_F(DraftLists, PendingFirstThenNewestFirstWithoutDeletedProspects) {
  const auto page = list_campaign_drafts(c_, {}, 1, 50);
  EXPECT_EQ(ids_of(page), (std::vector<std::string>{pending11_, pending10_, approved12_}));
  EXPECT_EQ(page.at("total"), 3);
}

// The text searched is company, full name, e-mail and subject joined by single spaces. "spa anna"
// therefore matches across "Rossi SpA" and "Anna Bianchi", while " rossi" finds nothing: the
// company opens the text with no space before it, and in the e-mail the word follows an @.
TEST_F(DraftLists, FiltersByStatusAndSearchText) {
  struct Case {
    const char* name;
    DraftFilter filter;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no_filter", {}, {pending10_, pending11_, approved12_}},
      {"empty_status_is_every_status", {.status = "", .q = std::nullopt}, {pending10_, pending11_, approved12_}},
      {"status_pending", {.status = "pending", .q = std::nullopt}, {pending10_, pending11_}},
      {"status_not_a_review_status", {.status = "PENDING", .q = std::nullopt}, {}},
      {"capitals_match_lower_case", {.status = std::nullopt, .q = "ANNA"}, {pending10_, approved12_}},
      {"across_two_fields", {.status = std::nullopt, .q = "spa anna"}, {pending10_, approved12_}},
      {"accented_capitals", {.status = std::nullopt, .q = "CAFFÈ"}, {pending11_}},
      {"leading_space_needs_a_space_before", {.status = std::nullopt, .q = " verdi"}, {pending11_}},
      {"leading_space_not_at_start", {.status = std::nullopt, .q = " rossi"}, {}},
      {"subject", {.status = std::nullopt, .q = "invito"}, {pending11_}},
      {"email", {.status = "approved", .q = "@rossi"}, {approved12_}},
      {"empty_q_is_no_search", {.status = std::nullopt, .q = ""}, {pending10_, pending11_, approved12_}},
  };
  // Compared as sets, because the page is sorted pending first and newest first while the ids list
  // follows the stored order. A page size of 500 holds the whole selection, so the listed ids and
  // the total must agree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = list_campaign_drafts(c_, c.filter, 1, 500);
    const auto listed = ids_of(page);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), c.expected);
    EXPECT_EQ(page.at("total"), static_cast<std::int64_t>(c.expected.size()));
    // The ids list selects the same drafts.
    const auto ids = list_campaign_draft_ids(c_, c.filter);
    std::set<std::string> id_set;
    for (const auto& v : ids.at("ids").as_array()) id_set.emplace(v.as_string());
    EXPECT_EQ(id_set, c.expected);
    EXPECT_EQ(ids.at("total"), static_cast<std::int64_t>(c.expected.size()));
  }
}

// The haystack lower-cased as one text: a final capital sigma before the space that ends a field
// is a final small sigma, a dotted capital I grows a combining dot, and one subject shared by
// several drafts is searched with each draft's own prospect.
TEST(DraftSearch, LowerCasesTheJoinedFieldsAsOneText) {
  vokmar::testing::TempDatabase db;
  const auto c = add_campaign();
  // The capital sigma that ends the company becomes a final small sigma only because a space
  // follows it in the joined text. That is why the needle "καφες οδυσσεας" is found and "καφεσ ",
  // with the medial form, is not.
  const auto greek = add_prospect(c, {.full_name = "ΟΔΥΣΣΕΑΣ Papadopoulos", .company = "ΚΑΦΕΣ", .email = "o@k.example"});
  const auto dotted = add_prospect(c, {.full_name = "Ayşe Yılmaz", .company = "İSTANBUL Ltd", .email = "a@i.example"});
  const auto plain = add_prospect(c, {.full_name = "Anna Rossi", .company = "Rossi", .email = "anna@rossi.example"});
  const auto greek_draft = add_draft(c, greek, {.subject = "Proposta fiera"});
  const auto dotted_draft = add_draft(c, dotted, {.subject = "Proposta fiera"});
  const auto plain_draft = add_draft(c, plain, {.subject = "Proposta fiera"});
  // A needle whose own start recurs, met across the end of the prospect's fields and the subject
  // that two prospects share.
  const auto lala = add_prospect(c, {.full_name = "Lala", .company = "Lala", .email = "a@b.lala"});
  const auto lal = add_prospect(c, {.full_name = "Lal", .company = "Lal", .email = "a@b.lal"});
  const auto lala_draft = add_draft(c, lala, {.subject = "lalb"});
  const auto lal_draft = add_draft(c, lal, {.subject = "lalb"});
  struct Case {
    const char* q;
    std::set<std::string> expected;
  };
  // "yilmaz" finds nothing because the name holds a dotless i, which is a different letter. "la
  // lal" needs the matcher to fall back: in "lala lala" the first "la" is followed by an l instead
  // of a space, and the match has to restart from there.
  const std::vector<Case> cases = {
      {"καφες οδυσσεας", {greek_draft}},
      {"καφεσ ", {}},
      {"σσεας papa", {greek_draft}},
      {"i\u0307stanbul ltd", {dotted_draft}},
      {"ayşe yılmaz", {dotted_draft}},
      {"example proposta", {greek_draft, dotted_draft, plain_draft}},
      {"rossi.example proposta", {plain_draft}},
      {"yilmaz", {}},
      {"la lal", {lala_draft}},
      {"lala lalb", {lala_draft}},
      {"lal lalb", {lal_draft}},
      {"lal lal", {lal_draft}},
      {"lalala", {}},
      {"lal la", {lal_draft}},
      {"b.la", {lala_draft, lal_draft}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.q);
    const auto listed = ids_of(list_campaign_drafts(c, {.status = std::nullopt, .q = one.q}, 1, 50));
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), one.expected);
  }
}

// Texts beyond ASCII whose lower-case form a filter folding only ASCII letters (as SQL's LIKE
// does) reads otherwise: each case is found exactly when the lower-cased joined text holds the
// lower-cased needle, ASCII needles and others alike.
TEST(DraftSearch, TextsBeyondAsciiThatAnAsciiFoldingFilterReadsOtherwise) {
  vokmar::testing::TempDatabase db;
  struct Case {
    const char* name;
    std::string company, q;
    bool found;
  };
  const Case cases[] = {
      {"dotted capital I gives i and a dot", "X\u0130Y Srl", "xi", true},
      {"dotted capital I with its dot", "\u0130STANBUL Ltd", "i\u0307stanbul", true},
      {"the dot stands between", "\u0130STANBUL Ltd", "istanbul", false},
      {"kelvin sign is a k", "5 \u212AELVIN", "kelvin", true},
      {"kelvin sign by an ascii needle with capitals", "5 \u212AELVIN", "5 KEL", true},
      {"final sigma at the end of a word", "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3 Srl", "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2 srl", true},
      {"no medial sigma at the end of a word", "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3 Srl", "\u03C5\u03C3 srl", false},
      {"capital sharp s", "STRA\u1E9EE Gmbh", "stra\u00DFe", true},
      {"sharp s is no ss", "Stra\u00DFe Gmbh", "STRASSE", false},
      {"ascii needle beside other letters", "Caff\u00C8 Nero", "nero", true},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    const auto c = add_campaign();
    const auto p = add_prospect(c, {.full_name = "Anna", .company = one.company, .email = "a@b.example"});
    const auto d = add_draft(c, p, {.subject = "Proposta"});
    const auto listed = ids_of(list_campaign_drafts(c, {.status = std::nullopt, .q = one.q}, 1, 50));
    EXPECT_EQ(listed, one.found ? std::vector<std::string>{d} : std::vector<std::string>{});
    // Checks the table itself: the expected flag must follow from lower-casing the joined text as
    // a whole, so a wrong expectation cannot hide behind a search that is wrong in the same way.
    const std::string joined = one.company + " Anna a@b.example Proposta";
    EXPECT_EQ(core::text::lower(joined).find(core::text::lower(one.q)) != std::string::npos, one.found);
  }
}

// Random fields and needles made of pieces that overlap one another, beside capitals that change
// length or form when lower-cased: the drafts found are those whose whole joined text, lower-cased
// as one, holds the lower-cased needle. Several drafts share each subject, read one after another.
TEST(DraftSearch, FindsWhatTheJoinedLowerCasedTextHolds) {
  vokmar::testing::TempDatabase db;
  const auto c = add_campaign();
  const std::vector<std::string> pieces = {"la", "l", "a", " ", "La", "LA", "\u0130", "\u03a3", "\u03c2", "i\u0307", "x."};
  // The fixed seed and the plain remainders make every run draw the same texts, as the generator's
  // sequence is laid down by the standard while that of the library distributions is not.
  std::mt19937 rng(89);
  // Joins between zero and `most` pieces, so fields and subjects can be empty or a lone space, and
  // a needle can begin in one field and end in another.
  const auto text = [&](int most) {
    std::string out;
    for (int n = static_cast<int>(rng() % static_cast<unsigned>(most + 1)); n > 0; --n) out += pieces[rng() % pieces.size()];
    return out;
  };
  std::vector<std::pair<std::string, std::string>> drafts;  // (id, joined text)
  const std::vector<std::string> subjects = {text(3), text(3), text(3)};
  for (int i = 0; i < 90; ++i) {
    const ProspectFields fields{.category = "", .full_name = text(3), .company = text(3), .email = text(3), .status = "new"};
    const auto p = add_prospect(c, fields);
    // Drafts 0 to 29 take the first subject, 30 to 59 the second and 60 to 89 the third. Such runs
    // let the search reuse the outcome kept for a subject while the prospects' parts differ.
    const std::string& subject = subjects[static_cast<std::size_t>(i / 30)];
    drafts.emplace_back(add_draft(c, p, {.subject = subject}),
                        fields.company + " " + fields.full_name + " " + fields.email + " " + subject);
  }
  // Both counts must end above 20; otherwise the comparison could pass on needles that nearly all
  // match or nearly all miss.
  int some = 0, none = 0;  // rounds that found drafts, rounds that found none
  for (int round = 0; round < 200; ++round) {
    // The campaign holds every prospect at first, then a small share of them: the prospects are
    // read in one pass, then looked up by id.
    if (round == 150)
      db::session_scope([&](db::Session& s) {
        // Moves the campaign below the share that decides the road. With 90 prospects the
        // threshold is (90 + 7) / 8 = 12, and 90 drafts reach it; with 1090 it is 137, and they no
        // longer do. Many of the added names and addresses contain "la" and match needles too, but
        // they have no drafts, so the expected results stay the same.
        for (int i = 0; i < 1000; ++i) {
          models::Prospect other;
          other.campaign_id = "elsewhere";
          other.full_name = "la " + std::to_string(i);
          other.email = "la" + std::to_string(i) + "@x.example";
          other.category = "";
          s.insert(other);
        }
      });
    std::string q = text(4);
    // An empty q means no search and would select every draft, so it is replaced by a needle that
    // is really sought.
    if (q.empty()) q = "a";
    SCOPED_TRACE(q);
    const std::string needle = core::text::lower(q);
    std::set<std::string> expected;
    // The plain definition of a match, with no state carried between drafts: lower-case the whole
    // joined text and look for the needle in it.
    for (const auto& [id, joined] : drafts)
      if (core::text::lower(joined).find(needle) != std::string::npos) expected.insert(id);
    const auto listed = list_campaign_draft_ids(c, {.status = std::nullopt, .q = q});
    std::set<std::string> found;
    for (const auto& v : listed.at("ids").as_array()) found.emplace(v.as_string());
    EXPECT_EQ(found, expected);
    ++(expected.empty() ? none : some);
  }
  EXPECT_GT(some, 20);
  EXPECT_GT(none, 20);
}

TEST_F(DraftLists, PageAndPageSizeAreClampedWithoutOverflow) {
  struct Case {
    std::int64_t page, page_size, used_page, used_size;
    std::vector<std::string> expected;
  };
  // With the largest page number, computing the offset as (page - 1) * page_size would overflow.
  // The page must come back empty, with the page number unchanged and the size cut to 500.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  // Page numbers below 1 become 1 and sizes are held between 1 and 500. For {2, -7} the size
  // becomes 1, so page 2 holds just the second draft. A page past the end is empty but still
  // reports the full total of 3.
  const std::vector<Case> cases = {
      {0, 2, 1, 2, {pending11_, pending10_}},
      {-5, 2, 1, 2, {pending11_, pending10_}},
      {2, 2, 2, 2, {approved12_}},
      {3, 2, 3, 2, {}},
      {1, 0, 1, 1, {pending11_}},
      {2, -7, 2, 1, {pending10_}},
      {1, 1000, 1, 500, {pending11_, pending10_, approved12_}},
      {big, big, big, 500, {}},
      {small, small, 1, 1, {pending11_}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.page_size));
    const auto page = list_campaign_drafts(c_, {}, c.page, c.page_size);
    EXPECT_EQ(ids_of(page), c.expected);
    EXPECT_EQ(page.at("page"), c.used_page);
    EXPECT_EQ(page.at("page_size"), c.used_size);
    EXPECT_EQ(page.at("total"), 3);
  }
}

TEST_F(DraftLists, ItemCarriesProspectPreviewAndLatestInterest) {
  // Four words: the run of 290 letters, "è", "fine" and "qui". The double space and the line break
  // each separate words without adding an empty one. The preview is cut at 160 characters, inside
  // the first word.
  const std::string body = std::string(290, 'a') + " è  fine\nqui";
  const auto d = add_draft(c_, luca_, {.created_at = "2024-05-02 09:00:00.250000", .reliability_score = 70,
                                        .subject = "S", .body = body});
  // The later research has no score and still decides, so the item shows null instead of falling
  // back to the older 80.
  add_research(luca_, "2024-04-01 10:00:00", 80);
  add_research(luca_, "2024-04-02 10:00:00", std::nullopt);
  add_research(anna_, "2024-04-02 10:00:00", 55);
  const auto page = list_campaign_drafts(c_, {.status = std::nullopt, .q = "verdi"}, 1, 50);
  // "verdi" selects both of Luca's drafts; the new one is the more recent pending draft and so
  // comes first. The item is a reference into page, which has to stay alive while it is used.
  const auto& item = page.at("items").as_array().at(0).as_object();
  std::vector<std::string> keys;
  // The JSON object keeps its keys in insertion order, so this pins the order of the fields. Keys
  // whose value is null are expected as well.
  for (const auto& kv : item) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "prospect_id", "prospect_full_name", "prospect_company",
                                            "prospect_email", "prospect_category", "subject", "body_preview",
                                            "word_count", "status", "iteration", "created_at", "reliability_score",
                                            "interest_score", "offer_relevance_score"}));
  EXPECT_EQ(item.at("id").as_string(), d);
  EXPECT_EQ(item.at("prospect_company"), "Caffè Nero");
  EXPECT_EQ(item.at("body_preview").as_string(), std::string(160, 'a'));
  EXPECT_EQ(item.at("word_count"), 4);
  // Fractions of a second are written with six digits; a whole second, as in the approved draft
  // below, is written without a fraction.
  EXPECT_EQ(item.at("created_at"), "2024-05-02T09:00:00.250000+00:00");
  EXPECT_EQ(item.at("reliability_score"), 70);
  EXPECT_TRUE(item.at("interest_score").is_null());  // the newer research has no score
  EXPECT_TRUE(item.at("offer_relevance_score").is_null());

  const auto anna_page = list_campaign_drafts(c_, {.status = "approved", .q = std::nullopt}, 1, 50);
  EXPECT_EQ(anna_page.at("items").as_array().at(0).at("interest_score"), 55);
  EXPECT_EQ(anna_page.at("items").as_array().at(0).at("created_at"), "2024-05-01T12:00:00+00:00");
}

TEST_F(DraftLists, EmptyBodyHasEmptyPreviewAndNoWords) {
  const auto p = add_prospect(c_, {.full_name = "Zeta"});
  add_draft(c_, p, {.body = ""});
  // Taken by value: the page is a temporary that is gone after this statement, so a reference into
  // it would dangle.
  const auto item = list_campaign_drafts(c_, {.status = std::nullopt, .q = "zeta"}, 1, 50).at("items").as_array().at(0);
  EXPECT_EQ(item.at("body_preview"), "");
  EXPECT_EQ(item.at("word_count"), 0);
}

// An unknown campaign is an error in all three calls, not an empty list or a prune that removed
// nothing.
TEST_F(DraftLists, UnknownCampaignIsNotFound) {
  EXPECT_THROW(list_campaign_drafts("nope", {}, 1, 50), CampaignNotFoundError);
  EXPECT_THROW(list_campaign_draft_ids("nope", {}), CampaignNotFoundError);
  EXPECT_THROW(prune_irrelevant_prospects("nope"), CampaignNotFoundError);
}

class Prune : public ::testing::Test {
 protected:
  vokmar::testing::TempDatabase db_;
};

// Counts drafts of every status, so zero means that none of the prospect's drafts remain in that
// campaign.
std::int64_t draft_count(const std::string& campaign_id, const std::string& prospect_id) {
  return db::read_scope([&](db::Session& s) {
    return s.count<models::Draft>("WHERE campaign_id = ? AND prospect_id = ?", campaign_id, prospect_id);
  });
}

std::int64_t link_count(const std::string& campaign_id, const std::string& prospect_id) {
  return db::read_scope([&](db::Session& s) {
    return s.count<models::CampaignProspect>("WHERE campaign_id = ? AND prospect_id = ?", campaign_id, prospect_id);
  });
}

// Scores 34 and 35 stand on either side of the limit, which is strict: 35 stays. A missing score
// is not treated as low, whereas 0 is a real score and counts as red. Only the latest draft
// decides, so an old red draft followed by an approved one keeps its prospect, and an old good one
// does not save a prospect whose latest is red.
TEST_F(Prune, RemovesOnlyProspectsWhoseLatestDraftIsPendingAndRed) {
  const auto c = add_campaign();
  const auto other = add_campaign();
  struct Case {
    const char* name;
    std::vector<DraftSpec> drafts;  // oldest first
    bool removed;
  };
  const std::vector<Case> cases = {
      {"pending_34", {{.created_at = "2024-05-01 10:00:00", .offer_relevance_score = 34}}, true},
      {"pending_35", {{.created_at = "2024-05-01 10:00:00", .offer_relevance_score = 35}}, false},
      {"pending_no_score", {{.created_at = "2024-05-01 10:00:00"}}, false},
      {"approved_after_red_pending",
       {{.created_at = "2024-05-01 09:00:00", .offer_relevance_score = 10},
        {.review_status = "approved", .created_at = "2024-05-01 10:00:00", .offer_relevance_score = 90}},
       false},
      {"red_pending_after_good",
       {{.review_status = "rejected", .created_at = "2024-05-01 08:00:00", .offer_relevance_score = 90},
        {.created_at = "2024-05-01 11:00:00", .offer_relevance_score = 0}},
       true},
  };
  std::vector<std::string> prospects;
  for (const auto& k : cases) {
    const auto p = add_prospect(c, {.full_name = k.name});
    add_link(c, p, "drafted");
    // The same prospect also takes part in a second campaign with a pending draft scored 1. It
    // would qualify for pruning there, so a deletion not limited to the given campaign would show
    // up in the checks below.
    add_link(other, p, "drafted");
    add_draft(other, p, {.offer_relevance_score = 1});
    for (const auto& d : k.drafts) add_draft(c, p, d);
    prospects.push_back(p);
  }
  const auto result = prune_irrelevant_prospects(c);
  std::set<std::string> removed(result.prospect_ids.begin(), result.prospect_ids.end());
  EXPECT_EQ(result.to_json().at("removed"), static_cast<std::int64_t>(result.prospect_ids.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(removed.contains(prospects[i]), cases[i].removed);
    EXPECT_EQ(draft_count(c, prospects[i]) == 0, cases[i].removed);
    EXPECT_EQ(link_count(c, prospects[i]) == 0, cases[i].removed);
    // The other campaign and the prospect itself are untouched.
    EXPECT_EQ(draft_count(other, prospects[i]), 1);
    EXPECT_EQ(link_count(other, prospects[i]), 1);
  }
  // Five prospects less the two pruned: pending_34 and red_pending_after_good.
  EXPECT_EQ(campaign_stats(c).at("prospects_total"), 3);
}

// A draft that went out stays with its send record; the rest of the red prospect goes.
TEST_F(Prune, KeepsSentDraftsOfARedProspect) {
  const auto c = add_campaign();
  const auto p = add_prospect(c);
  add_link(c, p, "sent");
  // The two older drafts are kept for different reasons: the first by its own status "sent", the
  // second, still "approved", by its send record alone. The third is the latest, pending and
  // scored 12, and makes the prospect red.
  const auto sent = add_draft(c, p, {.review_status = "sent", .created_at = "2024-05-01 08:00:00"});
  add_send(sent, p);
  const auto went_out = add_draft(c, p, {.review_status = "approved", .created_at = "2024-05-01 09:00:00"});
  add_send(went_out, p);
  add_draft(c, p, {.created_at = "2024-05-01 10:00:00", .offer_relevance_score = 12});
  const auto result = prune_irrelevant_prospects(c);
  EXPECT_EQ(result.prospect_ids, std::vector<std::string>{p});
  EXPECT_EQ(link_count(c, p), 0);
  const auto left = db::read_scope([&](db::Session& s) {
    return s.column<std::string>("SELECT id FROM draft WHERE campaign_id = ? ORDER BY created_at", c);
  });
  EXPECT_EQ(left, (std::vector<std::string>{sent, went_out}));
  // Both sends are still counted although the participation row is gone.
  EXPECT_EQ(campaign_stats(c).at("counts").at("sent"), 2);
}

// Many prospects at once: the removed ones in the order of their first draft, and of each one
// only its drafts in this campaign that never went out under its own send record.
TEST_F(Prune, ManyProspectsAtOnce) {
  const auto c = add_campaign();
  const auto other = add_campaign();
  constexpr int N = 1300;
  std::vector<std::string> expected, kept_drafts, prospects;
  db::session_scope([&](db::Session& s) {
    for (int i = 0; i < N; ++i) {
      models::Prospect p;
      p.campaign_id = c;
      p.full_name = "P" + std::to_string(i);
      p.email = "p" + std::to_string(i) + "@example.it";
      p.category = "";
      s.insert(p);
      prospects.push_back(p.id);
      for (const auto& campaign : {c, other})
        s.insert(models::CampaignProspect{.campaign_id = campaign, .prospect_id = p.id});
    }
    // The minute counts from midnight on 1 May. The largest one used, 5000 + 1299 = 6299, gives 5
    // May 08:59, so the day stays within the month and the stamps sort by time.
    const auto draft = [&](const std::string& campaign, int i, const std::string& status, int minute,
                           std::optional<std::int64_t> score) {
      models::Draft d;
      d.campaign_id = campaign;
      d.prospect_id = prospects[i];
      d.subject = "s";
      d.body = "b";
      d.review_status = status;
      // The first drafts are written in reverse prospect order: the result follows the drafts' times.
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2024-05-%02d %02d:%02d:00", 1 + minute / 1440, minute / 60 % 24, minute % 60);
      d.created_at = campaigns::testing::at(stamp);
      d.offer_relevance_score = score;
      s.insert(d);
      return d.id;
    };
    for (int i = N - 1; i >= 0; --i) {
      const bool red = i % 2 == 0;
      // Prospect 1299 gets minute 0 and prospect 0 gets minute 1299. The latest drafts run the
      // other way, from minute 5000 upwards with i, so a result ordered by latest draft would come
      // out reversed. The first drafts all lie before minute 5000, so the second one is the latest
      // for every prospect.
      const int first = N - 1 - i;  // later prospects get earlier first drafts
      const auto older = draft(c, i, i % 3 == 0 ? "approved" : "pending", first, 90);
      const auto other_draft = draft(other, i, "pending", first, 1);
      kept_drafts.push_back(other_draft);
      const auto latest = draft(c, i, "pending", 5000 + i, red ? 20 : 60);
      if (!red) {
        kept_drafts.push_back(older);
        kept_drafts.push_back(latest);
        continue;
      }
      // The kept draft is "approved" and survives through its send record, whose status is left at
      // the default. Once the red draft is deleted it becomes the prospect's latest, so a second
      // prune does not select that prospect again.
      if (i % 3 == 0) {
        // The approved draft went out: it stays.
        s.insert(models::SendRecord{.prospect_id = prospects[i], .draft_id = older, .sender_account_id = "b"});
        kept_drafts.push_back(older);
      } else if (i % 5 == 0) {
        // A failed attempt, and a sent record of another prospect, keep nothing.
        s.insert(models::SendRecord{
            .prospect_id = prospects[i], .draft_id = older, .sender_account_id = "b", .status = "failed"});
        // This record names the right draft but another prospect. A send protects a draft only
        // when both ids match, so the draft must still go.
        s.insert(models::SendRecord{.prospect_id = prospects[(i + 1) % N], .draft_id = older, .sender_account_id = "b"});
      }
    }
    // Even numbers are red, and walking down from the highest follows the times of the first
    // drafts: 1298, 1296 and so on to 0, 650 prospects in all.
    for (int i = N - 1; i >= 0; --i)
      if (i % 2 == 0) expected.push_back(prospects[i]);
  });
  const auto result = prune_irrelevant_prospects(c);
  EXPECT_EQ(result.prospect_ids, expected);
  // Reads the drafts of both campaigns, so a draft wrongly deleted from the other one is noticed
  // as much as one wrongly kept here.
  const auto left = db::read_scope([&](db::Session& s) {
    auto ids = s.column<std::string>("SELECT id FROM draft");
    return std::set<std::string>(ids.begin(), ids.end());
  });
  EXPECT_EQ(left, std::set<std::string>(kept_drafts.begin(), kept_drafts.end()));
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(link_count(c, prospects[i]), i % 2 == 0 ? 0 : 1) << i;
    EXPECT_EQ(link_count(other, prospects[i]), 1) << i;
  }
  // Nothing is left over for the next unit of work on the same connection.
  EXPECT_EQ(json::serialize(prune_irrelevant_prospects(c).to_json()), R"({"removed":0,"prospect_ids":[]})");
}

// With no draft there is no latest draft to judge, and the result still carries both keys, with a
// zero and an empty array.
TEST_F(Prune, CampaignWithoutDraftsRemovesNothing) {
  const auto c = add_campaign();
  EXPECT_EQ(json::serialize(prune_irrelevant_prospects(c).to_json()), R"({"removed":0,"prospect_ids":[]})");
}

}  // namespace
}  // namespace vokmar::campaigns
