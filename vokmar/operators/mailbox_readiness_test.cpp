// Readiness of a sending mailbox and of an operator.
#include "vokmar/operators/mailbox_readiness.h"

#include <gtest/gtest.h>

#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"

namespace vokmar::operators {
namespace {

using models::SenderAccount;

// Builds a record in memory without storing it, so account_ready can be tested without a database.
SenderAccount mailbox(std::string owner, std::string provider, std::optional<std::string> password,
                      std::optional<std::string> refresh_token) {
  SenderAccount a;
  a.owner_user_id = std::move(owner);
  // The id is already there on a fresh record, which gives mailboxes inserted side by side
  // different addresses.
  a.mailbox_email = "box-" + a.id + "@example.com";
  a.display_name = "Box";
  a.provider = std::move(provider);
  a.smtp_password_encrypted = std::move(password);
  a.gmail_refresh_token_encrypted = std::move(refresh_token);
  return a;
}

struct ReadyCase {
  const char* name;
  const char* provider;
  std::optional<std::string> password;
  std::optional<std::string> refresh_token;
  bool ready;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadyCase; failures then show the case name instead of a dump of the struct.
void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

class MailboxReadiness : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(MailboxReadiness, ByProviderCredential) {
  const ReadyCase& c = GetParam();
  EXPECT_EQ(account_ready(mailbox("u", c.provider, c.password, c.refresh_token)), c.ready);
}

// The credential of the other provider never helps: "smtp" with an empty password stays unready
// although a token is present, and "gmail" with just a password does too. The final lambda turns
// the case names into test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxReadiness,
    ::testing::Values(ReadyCase{"gmail_token", "gmail", std::nullopt, "ct", true},
                      ReadyCase{"gmail_capital_token", "Gmail", std::nullopt, "ct", true},
                      ReadyCase{"gmail_password_only", "gmail", "pw", std::nullopt, false},
                      ReadyCase{"gmail_empty_token", "gmail", std::nullopt, "", false},
                      ReadyCase{"smtp_password", "smtp", "pw", std::nullopt, true},
                      ReadyCase{"smtp_capital_password", "SMTP", "pw", std::nullopt, true},
                      ReadyCase{"smtp_empty_password", "smtp", "", "ct", false},
                      ReadyCase{"smtp_token_only", "smtp", std::nullopt, "ct", false},
                      ReadyCase{"gmail_padded_is_unknown", " gmail", std::nullopt, "ct", false},
                      ReadyCase{"unknown_provider", "imap", "pw", "ct", false},
                      ReadyCase{"empty_provider", "", "pw", "ct", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The operator "mixed" has an unready mailbox next to a ready one, so one is enough. The ready
// mailbox of "someone-else" must not count for "nobody", nor for "Someone-Else", since owner ids
// are compared with their case.
TEST(OperatorMailboxReadiness, CountsOnlyTheOperatorsOwnReadyMailboxes) {
  testing::TempDatabase db;
  db::session_scope([](db::Session& s) {
    s.insert(mailbox("mixed", "smtp", std::nullopt, std::nullopt));
    s.insert(mailbox("mixed", "gmail", std::nullopt, "ct"));
    s.insert(mailbox("unready", "smtp", "", std::nullopt));
    s.insert(mailbox("someone-else", "smtp", "pw", std::nullopt));
  });
  EXPECT_TRUE(user_has_authorized_mailbox("mixed"));
  EXPECT_FALSE(user_has_authorized_mailbox("unready"));
  EXPECT_FALSE(user_has_authorized_mailbox("nobody"));
  EXPECT_FALSE(user_has_authorized_mailbox("Someone-Else"));
}

}  // namespace
}  // namespace vokmar::operators
