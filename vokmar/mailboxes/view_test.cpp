// The mailbox view: member order, the mask in place of a stored password, defaults of legacy
// null columns, Gmail authorisation, instants, and no secret of any kind.
#include "vokmar/mailboxes/view.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "vokmar/mailboxes/service.h"

namespace vokmar::mailboxes {
namespace {

namespace json = boost::json;

// The least a row needs for mailbox_view. The provider is left at the model's default, which the
// first test expects to be "smtp", and the fixed creation instant makes the ISO text comparable.
SenderAccount row() {
  SenderAccount r;
  r.id = "mb-1";
  r.owner_user_id = "op-1";
  r.mailbox_email = "a@firm.it";
  r.display_name = "Mario";
  r.created_at = *core::parse_stored_instant("2025-03-04 09:15:02");
  return r;
}

TEST(MailboxView, MembersInOrderWithNullsForAnUntestedMailbox) {
  json::object v = mailbox_view(row());
  std::vector<std::string> keys;
  // A Boost.JSON object iterates in insertion order, so the comparison below pins the order of the
  // assignments in mailbox_view, not just the set of names.
  for (const auto& kv : v) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "owner_user_id", "mailbox_email", "display_name", "provider",
                                            "daily_cap_override", "created_at", "smtp_host", "smtp_port",
                                            "smtp_use_tls", "smtp_use_ssl", "smtp_username", "smtp_password",
                                            "imap_host", "imap_port", "oauth_authorized", "last_test_at",
                                            "last_test_success", "last_test_error"}));
  // The stored text has no offset and is taken as UTC; the view adds +00:00 and writes no fraction
  // when there is none.
  EXPECT_EQ(v.at("created_at"), json::value("2025-03-04T09:15:02+00:00"));
  EXPECT_EQ(v.at("provider"), json::value("smtp"));
  // These members must exist with a null value: at() throws if one was left out.
  for (const char* k : {"smtp_password", "last_test_at", "last_test_success", "last_test_error", "daily_cap_override"})
    EXPECT_TRUE(v.at(k).is_null()) << k;
}

TEST(MailboxView, ShowsFlagsAndTheMaskButNoSecret) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(SenderAccount&);
    const char* key;
    json::value expected;
  };
  const Case cases[] = {
      {"null_tls_is_true", [](SenderAccount& r) { r.smtp_use_tls.reset(); }, "smtp_use_tls", true},
      {"null_ssl_is_false", [](SenderAccount& r) { r.smtp_use_ssl.reset(); }, "smtp_use_ssl", false},
      {"stored_false_tls", [](SenderAccount& r) { r.smtp_use_tls = false; }, "smtp_use_tls", false},
      {"password_masked", [](SenderAccount& r) { r.smtp_password_encrypted = "gAAAA-cipher"; }, "smtp_password",
       json::value(MASK)},
      {"empty_ciphertext_is_none", [](SenderAccount& r) { r.smtp_password_encrypted = ""; }, "smtp_password",
       nullptr},
      {"gmail_with_token", [](SenderAccount& r) {
         r.provider = "gmail";
         r.gmail_refresh_token_encrypted = "gAAAA-refresh";
       }, "oauth_authorized", true},
      {"gmail_without_token", [](SenderAccount& r) { r.provider = "gmail"; }, "oauth_authorized", false},
      {"gmail_empty_token", [](SenderAccount& r) {
         r.provider = "gmail";
         // The token is present but empty, which must count the same as no token at all.
         r.gmail_refresh_token_encrypted = "";
       }, "oauth_authorized", false},
      {"capitalised_gmail", [](SenderAccount& r) {
         // Only the exact lower-case provider counts, so a stored token does not help here.
         r.provider = "Gmail";
         r.gmail_refresh_token_encrypted = "gAAAA-refresh";
       }, "oauth_authorized", false},
      {"smtp_with_token", [](SenderAccount& r) { r.gmail_refresh_token_encrypted = "gAAAA-refresh"; },
       "oauth_authorized", false},
      {"tested_with_fraction", [](SenderAccount& r) {
         // Microseconds of the stored instant must survive into the ISO text.
         r.last_test_at = *core::parse_stored_instant("2025-03-04 09:15:02.123456");
       }, "last_test_at", "2025-03-04T09:15:02.123456+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh row for each case, so that one case's change cannot leak into the next.
    SenderAccount r = row();
    // Set on each row, whatever the case is about, so that the search at the end of the loop also
    // covers the key id and the access token.
    r.smtp_password_key_id = "dek-secret-key-id";
    r.gmail_access_token_encrypted = "gAAAA-access";
    c.set(r);
    json::object v = mailbox_view(r);
    EXPECT_EQ(v.at(c.key), c.expected);
    const std::string text = json::serialize(v);
    // Each non-empty token or ciphertext used here starts with "gAAAA", so one search of the
    // serialized text finds any of them under any member, not just under the one the case checks.
    for (const char* secret : {"gAAAA", "dek-secret"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vokmar::mailboxes
