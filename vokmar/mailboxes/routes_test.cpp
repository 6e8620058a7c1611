// The refusal texts of the mailbox routes and the validation report that never repeats a
// password.
#include "vokmar/mailboxes/routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "vokmar/mailboxes/service.h"

namespace vokmar::mailboxes {
namespace {

namespace json = boost::json;

TEST(MailboxRouteTexts, NameTheValueAsReceived) {
  EXPECT_EQ(invalid_provider_detail("Gmail"), "Provider non valido: 'Gmail'. Valori ammessi: ['smtp', 'gmail']");
  EXPECT_EQ(invalid_provider_detail(" smtp"), "Provider non valido: ' smtp'. Valori ammessi: ['smtp', 'gmail']");
  EXPECT_EQ(duplicate_on_create_detail("A@Firm.it"),
            "Esiste già una mailbox registrata con 'A@Firm.it'. Ogni indirizzo può essere registrato una sola volta.");
}

TEST(MailboxValidationReport, NeverRepeatsAPassword) {
  // A missing field echoes the whole body, the password among its members.
  try {
    (void)http::from_json<CreateSenderAccountRequest>(
        json::parse(R"({"owner_user_id": "u", "mailbox_email": "a@b.it", "smtp_password": "canary-pw"})"));
    ADD_FAILURE() << "accepted";
  } catch (const http::RequestValidationError& e) {
    ASSERT_NE(json::serialize(e.detail()).find("canary-pw"), std::string::npos) << "the report shows no password";
    const http::RequestValidationError hidden = without_passwords(e);
    const std::string text = json::serialize(hidden.detail());
    EXPECT_EQ(text.find("canary-pw"), std::string::npos) << text;
    EXPECT_NE(text.find("a@b.it"), std::string::npos) << text;
  }
  // A password of the wrong type is no secret and stays in the report.
  try {
    (void)http::from_json<SmtpPasswordRequest>(json::parse(R"({"smtp_password": 12345})"));
    ADD_FAILURE() << "accepted";
  } catch (const http::RequestValidationError& e) {
    EXPECT_EQ(without_passwords(e).detail(), e.detail());
  }
}

}  // namespace
}  // namespace vokmar::mailboxes
