// The mail API's message records: their keys in order, the two places of body_truncated, and
// records that own their lists.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "vokmar/core/mail_client/dto.h"

namespace vokmar::core::mail_client {
namespace {

std::vector<std::string> keys(const boost::json::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

const std::vector<std::string> SUMMARY_KEYS = {"uid",     "folder",     "from_name",       "from_email", "to",
                                               "subject", "date",       "snippet",         "is_read",    "is_flagged",
                                               "has_attachments", "prospect_id", "prospect_name", "campaign_names"};

MailMessageDetail message() {
  MailMessageDetail d;
  d.summary = {.uid = "7", .folder = "INBOX", .from_name = "Anna", .from_email = "anna@x.it", .to = {},
               .subject = "Ciao", .date = "", .snippet = "s", .is_read = true, .is_flagged = false,
               .has_attachments = true};
  d.body_text = std::string(100000, 'x');
  d.message_id = "<m@x.it>";
  return d;
}

TEST(MailDto, SummaryHasItsFourteenKeysWithEmptyProspectSlots) {
  const MailMessageDetail d = message();
  const SummaryDTO s = summary_dto(d.summary);
  const auto json = s.json();
  EXPECT_EQ(keys(json), SUMMARY_KEYS);
  EXPECT_EQ(boost::json::serialize(json),
            R"({"uid":"7","folder":"INBOX","from_name":"Anna","from_email":"anna@x.it","to":[],"subject":"Ciao",)"
            R"("date":"","snippet":"s","is_read":true,"is_flagged":false,"has_attachments":true,)"
            R"("prospect_id":null,"prospect_name":null,"campaign_names":[]})");
}

TEST(MailDto, DetailWritesBodyTruncatedFourthFromADriverAndLastFromTheDatabase) {
  const MailMessageDetail d = message();
  DetailDTO fromDriver = detail_dto(d, summary_dto(d.summary));
  EXPECT_FALSE(fromDriver.body_truncated);  // whatever the body's length
  MailMessageDetail cut = d;
  cut.body_truncated = true;  // text parts the driver listed as attachments instead
  EXPECT_TRUE(detail_dto(cut, summary_dto(cut.summary)).json().at("body_truncated").as_bool());
  EXPECT_EQ(keys(fromDriver.json()), (std::vector<std::string>{"summary", "body_text", "body_html", "body_truncated",
                                                               "cc", "message_id", "in_reply_to", "references",
                                                               "attachments"}));
  EXPECT_EQ(keys(fromDriver.json().at("summary").as_object()), SUMMARY_KEYS);
  EXPECT_TRUE(fromDriver.json().at("cc").as_array().empty());
  EXPECT_TRUE(fromDriver.json().at("attachments").as_array().empty());

  DetailDTO stored = fromDriver;
  stored.origin = DetailDTO::Origin::database;
  stored.body_truncated = true;
  EXPECT_EQ(keys(stored.json()), (std::vector<std::string>{"summary", "body_text", "body_html", "cc", "message_id",
                                                           "in_reply_to", "references", "attachments",
                                                           "body_truncated"}));
  EXPECT_TRUE(stored.json().at("body_truncated").as_bool());
}

TEST(MailDto, RecordsOwnTheirListsAndAttachmentsKeepTheirOrder) {
  MailMessageDetail d = message();
  d.summary.to = {"a@x.it"};
  d.cc = {"b@x.it"};
  d.attachments = {{"2", "a.pdf", "application/pdf", 10}, {"1.2", "b.png", "image/png", 20}};
  DetailDTO r = detail_dto(d, summary_dto(d.summary));
  r.summary.to.push_back("z");
  r.cc.push_back("z");
  r.attachments.pop_back();
  EXPECT_EQ(d.summary.to, (std::vector<std::string>{"a@x.it"}));
  EXPECT_EQ(d.cc, (std::vector<std::string>{"b@x.it"}));
  EXPECT_EQ(d.attachments.size(), 2u);
  const auto fresh = detail_dto(d, summary_dto(d.summary)).json();
  EXPECT_EQ(boost::json::serialize(fresh.at("attachments")),
            R"([{"part_id":"2","filename":"a.pdf","mime_type":"application/pdf","size":10},)"
            R"({"part_id":"1.2","filename":"b.png","mime_type":"image/png","size":20}])");
}

}  // namespace
}  // namespace vokmar::core::mail_client
