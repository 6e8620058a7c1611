// The replies inbox: kinds, counts, metadata reading and order.
#include "vokmar/campaigns/replies_inbox.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/errors.h"
#include "vokmar/campaigns/seed_for_tests.h"

namespace vokmar::campaigns {
namespace {

namespace json = boost::json;
using namespace campaigns::testing;

// Seeds one campaign whose events differ in type, send and time, so that each filter and the order
// can be told apart. The event and send ids are kept for the tests to compare against.
class RepliesInbox : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = add_campaign();
    anna_ = add_prospect(c_, {.full_name = "Anna", .company = "Rossi SpA"});
    gone_ = add_prospect(c_, {.full_name = "Gone"});
    const auto d = add_draft(c_, anna_, {.subject = "Proposta"});
    sent_ = add_send(d, anna_, "2024-05-02 08:30:00");
    // A second record for the same draft, this time failed; the bounce below is tied to it to show
    // that failed attempts are listed too.
    failed_ = add_send(d, anna_, "2024-05-02 08:31:00", "failed");
    const auto gone_draft = add_draft(c_, gone_);
    const auto gone_send = add_send(gone_draft, gone_);
    reply_ = add_event(sent_, anna_, "replied", "2024-05-03 10:00:00",
                       R"({"reply_subject": "Re: Proposta", "body_preview": "Sì, grazie", "from_email": "anna@rossi.example", "received_at": "2024-05-03T10:00:00+00:00"})");
    opt_out_ = add_event(sent_, anna_, "opt_out", "2024-05-03 09:00:00");
    // Half a second after the reply, so the expected order is bounce, reply, opt-out, and the sort
    // has to respect fractions of a second.
    bounce_ = add_event(failed_, anna_, "bounced", "2024-05-03 10:00:00.500000");
    // This event and the open are later than all of Anna's others, so they would head the list if
    // the type filter let them through.
    add_event(sent_, anna_, "auto_replied", "2024-05-03 11:00:00");
    add_event(sent_, anna_, "open", "2024-05-03 11:00:00");
    add_event(gone_send, gone_, "replied", "2024-05-04 10:00:00");
    // Deleted only after its reply was recorded, which leaves an event whose prospect can no
    // longer be found.
    delete_prospect(gone_);
  }
  // Keeps the order of the items, so comparing the ids checks the sorting as well as the
  // selection.
  static std::vector<std::string> ids_of(const json::object& inbox) {
    std::vector<std::string> out;
    for (const auto& i : inbox.at("items").as_array()) out.emplace_back(i.at("id").as_string());
    return out;
  }
  vokmar::testing::TempDatabase db_;
  std::string c_, anna_, gone_, sent_, failed_, reply_, opt_out_, bounce_;
};

TEST_F(RepliesInbox, KindsSelectTheirEventsAndCountsStayWhole) {
  struct Case {
    std::string kind;
    std::vector<std::string> expected;
  };
  // "foo" stands for any unknown kind and must give the same list as "all".
  const std::vector<Case> cases = {
      {"all", {bounce_, reply_, opt_out_}},
      {"foo", {bounce_, reply_, opt_out_}},
      {"replied", {reply_}},
      {"opted_out", {opt_out_}},
      {"bounced", {bounce_}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The counts expected are the same for each kind: two replies (Anna's and the deleted
    // prospect's), one opt-out and one bounce.
    const auto inbox = replies_inbox(c_, c.kind);
    EXPECT_EQ(ids_of(inbox), c.expected);
    // The prospect that is gone is not listed but still counted.
    EXPECT_EQ(json::serialize(inbox.at("counts")), R"({"replied":2,"opted_out":1,"bounced":1})");
  }
}

TEST_F(RepliesInbox, ItemCarriesProspectDraftAndReplyFields) {
  const auto inbox = replies_inbox(c_, "all");
  const auto& items = inbox.at("items").as_array();
  // Index 1 is the reply, behind the later bounce. Comparing the serialized text also fixes the
  // order of the keys.
  EXPECT_EQ(json::serialize(items.at(1)),
            R"({"id":")" + reply_ + R"(","tracking_id":")" + sent_ +
                R"(","kind":"replied","timestamp":"2024-05-03T10:00:00+00:00","prospect_id":")" + anna_ +
                R"(","prospect_full_name":"Anna","prospect_email":"anna@acme.example","prospect_company":"Rossi SpA",)"
                R"("draft_subject":"Proposta","sent_at":"2024-05-02T08:30:00+00:00","reply_subject":"Re: Proposta",)"
                R"("reply_preview":"Sì, grazie","reply_from":"anna@rossi.example","received_at":"2024-05-03T10:00:00+00:00"})");
  EXPECT_EQ(items.at(0).at("kind"), "bounced");
  EXPECT_EQ(items.at(0).at("sent_at"), "2024-05-02T08:31:00+00:00");  // the failed attempt's record
  EXPECT_EQ(items.at(2).at("kind"), "opted_out");
  // The opt-out was added without metadata, so its reply fields are null.
  EXPECT_TRUE(items.at(2).at("reply_subject").is_null());
}

TEST_F(RepliesInbox, MetadataThatIsNoObjectGivesNullFields) {
  // `decoded` tells whether reply_subject must arrive non-null. For "{}" it is false although the
  // text is a valid object, because the key is missing. The array holds the key one level too
  // deep, and the blanks around an object must not stop it from being read.
  struct Case {
    const char* name;
    std::string metadata;
    bool decoded;
  };
  const Case cases[] = {
      {"empty_object", "{}", false},
      {"empty_text", "", false},
      {"array", R"([{"reply_subject": "x"}])", false},
      {"broken", R"({"reply_subject": )", false},
      {"object_after_blanks", " \n\t{\"reply_subject\": \"x\"}  ", true},
      {"number_value_kept", R"({"reply_subject": 5})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new campaign for each case leaves exactly one event in its inbox, so item 0 is the one
    // under test.
    const auto campaign = add_campaign();
    const auto p = add_prospect(campaign);
    const auto t = add_send(add_draft(campaign, p), p);
    add_event(t, p, "replied", "2024-05-03 10:00:00", c.metadata);
    const auto item = replies_inbox(campaign, "all").at("items").at(0).as_object();
    EXPECT_EQ(!item.at("reply_subject").is_null(), c.decoded);
    EXPECT_TRUE(item.at("reply_preview").is_null());
    EXPECT_TRUE(item.at("reply_from").is_null());
    EXPECT_TRUE(item.at("received_at").is_null());
  }
}

TEST_F(RepliesInbox, CampaignWithoutSendsAndUnknownCampaign) {
  const auto c = add_campaign();
  // A draft that was never sent has no send record, which leads to the early return with an empty
  // list and zero totals.
  add_draft(c, add_prospect(c));
  EXPECT_EQ(json::serialize(replies_inbox(c, "all")), R"({"items":[],"counts":{"replied":0,"opted_out":0,"bounced":0}})");
  EXPECT_THROW(replies_inbox("nope", "all"), CampaignNotFoundError);
}

}  // namespace
}  // namespace vokmar::campaigns
