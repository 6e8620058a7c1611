// The transport factory and the SMTP adapter: the provider rule, the refusal text, the mock flag,
// the decrypt port's error mapping, the keystore read at each use, and the package's names.

#include "vokmar/sending/transport_factory.h"

#include <type_traits>

#include <gtest/gtest.h>

#include "tests/support/run_coroutine.h"
#include "vokmar/sending/base.h"
#include "vokmar/sending/html.h"
#include "vokmar/sending/message.h"
#include "vokmar/security/errors.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace vokmar::sending {
namespace {

using core::mail::CredentialUnavailableError;
using security::get_key_provider;
using testing::run_coroutine;

// A complete row in which only the provider varies, so a difference between cases can come only
// from that text. Tests that need a stored password add it to the returned copy.
models::SenderAccount mailbox(std::string provider) {
  models::SenderAccount a;
  a.id = "mb-1";
  a.owner_user_id = "op-1";
  a.mailbox_email = "mario@firm.it";
  a.display_name = "Mario";
  a.provider = std::move(provider);
  a.smtp_host = "127.0.0.1";
  a.smtp_port = 1;  // never reached by these tests
  a.smtp_username = "mario";
  return a;
}

// Walks each provider text through the factory twice, with mock off and on, since the flag must
// change neither the choice of adapter nor the refusal.
TEST(TransportFactoryTest, ProviderIsLowerCasedTrimmedAndComparedExactly) {
  enum class Kind { smtp, gmail, refused };
  struct Case {
    const char* name;
    const char* provider;
    Kind kind;
    // The exact text expected from what(), null for the accepted providers. It quotes the
    // normalised provider, so "   " is expected as ''.
    const char* refusal;
  };
  const Case cases[] = {
      {"upper_case_with_blanks", " SMTP ", Kind::smtp, nullptr},
      {"tab_and_newline", "\tsmtp\n", Kind::smtp, nullptr},
      {"capital_gmail", "Gmail", Kind::gmail, nullptr},
      {"longer_word", "smtpx", Kind::refused, "Provider sconosciuto: 'smtpx'. Supportati: smtp, gmail."},
      {"longer_word_normalised", " SMTPX ", Kind::refused, "Provider sconosciuto: 'smtpx'. Supportati: smtp, gmail."},
      {"empty", "", Kind::refused, "Provider sconosciuto: ''. Supportati: smtp, gmail."},
      {"blanks_only", "   ", Kind::refused, "Provider sconosciuto: ''. Supportati: smtp, gmail."},
      {"imap", "imap", Kind::refused, "Provider sconosciuto: 'imap'. Supportati: smtp, gmail."},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure's output; without it a failing check in the shared loop body
    // would not tell which row was at fault.
    SCOPED_TRACE(c.name);
    for (bool mock : {false, true}) {
      if (c.kind == Kind::refused) {
        try {
          (void)get_sender_for_account(mailbox(c.provider), mock);
          // Reached only when the factory returned. The failure is recorded without throwing, so
          // the remaining cases still run.
          ADD_FAILURE() << "no refusal";
        } catch (const UnknownProviderError& e) {
          EXPECT_STREQ(e.what(), c.refusal);
          // The pointer form of the cast yields null on a mismatch, so this checks that callers
          // catching core::ValueError also receive the refusal.
          EXPECT_TRUE(dynamic_cast<const core::ValueError*>(&e));
        }
        // A refused case has no transport to inspect, so the checks below are for accepted
        // providers only.
        continue;
      }
      std::unique_ptr<BaseSender> t = get_sender_for_account(mailbox(c.provider), mock);
      // Asserted rather than expected, because the next lines dereference the pointer.
      ASSERT_TRUE(t);
      EXPECT_EQ(t->mock, mock);
      EXPECT_EQ(t->account.mailbox_email, "mario@firm.it");
      if (c.kind == Kind::smtp) {
        // The factory returns the base type, so the dynamic type is the only evidence here of
        // which adapter was built.
        EXPECT_TRUE(dynamic_cast<SmtpSender*>(t.get()));
      } else {
        EXPECT_TRUE(dynamic_cast<GmailSender*>(t.get()));
      }
    }
  }
}

// Feeds stand-alone keystore callbacks to decrypt_or_credential_error, so each error is produced
// at will without a real key. Three keystore errors must be mapped with their message kept;
// another error and a plain result must come through as they are.
TEST(SmtpAdapterTest, DecryptPortMapsKeystoreErrorsOnly) {
  struct Case {
    const char* name;
    KeystoreDecrypt keystore;
    const char* credential_message;  // nullptr: no CredentialUnavailableError
  };
  const Case cases[] = {
      {"locked", [](const std::string&) -> std::string { throw security::LockedKeystoreError("locked now"); },
       "locked now"},
      {"unknown_key", [](const std::string&) -> std::string { throw security::UnknownKeyIdError("no such key"); },
       "no such key"},
      {"does_not_open",
       [](const std::string&) -> std::string {
         throw security::DecryptionError("Ciphertext non decifrabile con la DEK attiva");
       },
       "Ciphertext non decifrabile con la DEK attiva"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)decrypt_or_credential_error(c.keystore, "gAAAA-x");
      ADD_FAILURE() << "nothing thrown";
    } catch (const CredentialUnavailableError& e) {
      EXPECT_STREQ(e.what(), c.credential_message);
      // The keystore's error is kept as the cause.
      try {
        // Throws the stored cause, or simply returns when there is none, which is why the next
        // line counts as a failure. A cause of another type would escape both handlers and fail
        // the test.
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "no cause";
      } catch (const security::KeystoreError& cause) {
        EXPECT_STREQ(cause.what(), c.credential_message);
      }
    }
  }
  // Any other error of the keystore call passes through unchanged.
  const KeystoreDecrypt not_utf8 = [](const std::string&) -> std::string { throw core::ValueError("bytes"); };
  try {
    (void)decrypt_or_credential_error(not_utf8, "gAAAA-x");
    ADD_FAILURE() << "nothing thrown";
  } catch (const CredentialUnavailableError&) {
    // This handler stands first so that a wrongly mapped error is reported as such, not as a
    // message mismatch.
    ADD_FAILURE() << "mapped";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "bytes");
  }
  const KeystoreDecrypt plain = [](const std::string& text) { return "pw-of-" + text; };
  // The success path: the callback receives the stored text "x" and its result comes back
  // unaltered.
  EXPECT_EQ(decrypt_or_credential_error(plain, "x"), "pw-of-x");
}

// The transport keeps the stored text, never a plaintext: built while locked, it opens the
// password once the keystore is unlocked, and fails softly again when locked.
TEST(SmtpAdapterTest, KeystoreIsAskedAtEachUse) {
  // The provider is shared state: encrypt_secret and the transport are never handed it, yet both
  // depend on the key installed here.
  security::KeyProvider& keys = get_key_provider();
  keys.install(std::string(32, 'S'), "dek-smtp", 1);
  models::SenderAccount row = mailbox("smtp");
  row.smtp_password_encrypted = security::encrypt_secret("s3cret");
  // Cleared before the transport is built, so construction itself is shown to need no key.
  keys.clear();

  auto transport = get_sender_for_account(row);
  auto* smtp = dynamic_cast<SmtpSender*>(transport.get());
  ASSERT_TRUE(smtp);
  // The object was built without complaint; the missing key shows only when the password is asked
  // for.
  EXPECT_THROW((void)smtp->password(), CredentialUnavailableError);
  // The same key bytes and id as at encryption, so the stored text opens again through the very
  // same transport object.
  keys.install(std::string(32, 'S'), "dek-smtp", 1);
  EXPECT_EQ(smtp->password(), "s3cret");
  // Another key: the stored text does not open, the same soft failure.
  keys.install(std::string(32, 'T'), "dek-other", 2);
  EXPECT_THROW((void)smtp->password(), CredentialUnavailableError);
  // Locks the keystore for the mock checks below, and keeps this test's key from reaching later
  // tests.
  keys.clear();

  // A mock transport needs neither the keystore nor the network.
  auto mock = get_sender_for_account(row, true);
  // The row still carries its encrypted password, which nothing can open now, so success means the
  // mock never needed it.
  const core::mail::TestConnectionResult tested = run_coroutine(mock->test_connection());
  EXPECT_TRUE(tested.success);
  EXPECT_EQ(tested.server_capabilities, std::vector<std::string>{"MOCK"});
  const core::mail::SendResult sent = run_coroutine(
      mock->send(core::mail::SendRequest{.mailbox = "mario@firm.it", .to_email = "a@b.it", .subject = "s",
                                         .body_html = "<p>x</p>"}));
  EXPECT_TRUE(sent.success);
}

// The package names are the very entities of the mail core.
TEST(SendingPackageTest, NamesAreTheCoreEntities) {
  // These type identities are settled at compile time: a separate type with the same members would
  // stop the build.
  static_assert(std::is_same_v<base::BaseSender, core::mail::BaseSender>);
  static_assert(std::is_same_v<base::AccountView, core::mail::AccountView>);
  static_assert(std::is_same_v<base::CredentialUnavailableError, core::mail::CredentialUnavailableError>);
  static_assert(std::is_same_v<base::ReplyDetected, core::mail::ReplyDetected>);
  static_assert(std::is_same_v<base::SendResult, core::mail::SendResult>);
  static_assert(std::is_same_v<base::TestConnectionResult, core::mail::TestConnectionResult>);
  static_assert(std::is_same_v<message::Attachment, core::mail::Attachment>);
  static_assert(std::is_same_v<message::InlineImage, core::mail::InlineImage>);
  static_assert(std::is_same_v<TestConnectionResult, core::mail::TestConnectionResult>);
  // Equal addresses prove one object under two names; a copy holding the same value would pass a
  // value comparison but fail here.
  EXPECT_EQ(&base::ERR_AUTH_FAILED, &core::mail::ERR_AUTH_FAILED);
  EXPECT_EQ(&base::ERR_UNKNOWN, &core::mail::ERR_UNKNOWN);
  EXPECT_EQ(&message::UNSUBSCRIBE_SUBJECT, &core::mail::UNSUBSCRIBE_SUBJECT);
  // For functions too the address is compared, so a forwarding wrapper with the same behaviour
  // would not pass.
  EXPECT_EQ(&html::build_compose_html, &core::mail::build_compose_html);
  EXPECT_EQ(&html::build_email_plain, &core::mail::build_email_plain);
  EXPECT_EQ(&html::text_to_html, &core::mail::text_to_html);
  EXPECT_EQ(&message::build_mime_message, &core::mail::build_mime_message);
  EXPECT_EQ(&message::is_unsubscribe_subject, &core::mail::is_unsubscribe_subject);
}

}  // namespace
}  // namespace vokmar::sending
