// Sending mailboxes: what each password value does on registration and update, the drop of a
// stored password when its server or login changes, the locked keystore, duplicate addresses,
// the owner scope, and what the log receives.
#include "vokmar/mailboxes/service.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace vokmar::mailboxes {
namespace {

using security::get_key_provider;

// The mask sits in the middle, so a rule that compared the whole text or looked only at its start
// would take this for a real password.
const std::string MASKED = "ab" + std::string(MASK) + "cd";

// Gives each test its own temporary database and an unlocked keystore. The database is a member,
// so it exists before SetUp installs the key and outlives the clearing in TearDown.
class MailboxServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { get_key_provider().install(std::string(32, 'K'), "dek-acct-v3", 3); }
  // The key provider is reached through a global accessor, so a key left installed would carry
  // over into the next test.
  void TearDown() override { get_key_provider().clear(); }

  // Fills every host, port and user name, so that an update case changing one of them is compared
  // with a real stored value. The owner is "op-1", which the scope tests rely on.
  static NewMailbox smtp_box(const std::string& address, OptText password = std::nullopt) {
    NewMailbox m;
    m.owner_user_id = "op-1";
    m.mailbox_email = address;
    m.display_name = "Mario";
    m.smtp_host = "smtp.firm.it";
    m.smtp_port = 587;
    m.smtp_username = "mario";
    m.smtp_password = std::move(password);
    m.imap_host = "imap.firm.it";
    m.imap_port = 993;
    return m;
  }
  // Checks the key id as well as decrypting, since the two columns must stay a pair. A row without
  // ciphertext makes value() throw, which fails the test.
  static std::string plaintext(const SenderAccount& row) {
    EXPECT_EQ(row.smtp_password_key_id, std::optional<std::string>("dek-acct-v3"));
    return security::decrypt_secret(row.smtp_password_encrypted.value(), row.smtp_password_key_id);
  }
  static SenderAccount stored(const std::string& id) { return get_sender_account(id).value(); }

  testing::TempDatabase db_;
};

// One password as sent at registration, and whether it must end up stored. The name becomes part
// of the test's name, so it has to be unique and made of letters, digits and underscores.
struct CreateCase {
  const char* name;
  OptText password;
  bool stored;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the case name instead of a dump of the object.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class RegisterPassword : public MailboxServiceTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(RegisterPassword, StoresOnlyARealPassword) {
  const CreateCase& c = GetParam();
  // Registration must succeed in every case: a value that is no real password is left out, not
  // refused.
  SenderAccount row = register_mailbox(smtp_box("a@firm.it", c.password));
  SenderAccount back = stored(row.id);
  if (c.stored) {
    EXPECT_EQ(plaintext(back), *c.password);
    // Comparing with the plain text proves that the column holds something other than the password
    // itself.
    EXPECT_NE(*back.smtp_password_encrypted, *c.password);
  } else {
    EXPECT_FALSE(back.smtp_password_encrypted);
    EXPECT_FALSE(back.smtp_password_key_id);
  }
}

// The last case marks the lower edge of the placeholder rule: MASK is four bullets, so three do
// not contain it and are stored as a real password.
INSTANTIATE_TEST_SUITE_P(Cases, RegisterPassword,
                         ::testing::Values(CreateCase{"absent", std::nullopt, false}, CreateCase{"empty", "", false},
                                           CreateCase{"mask_alone", std::string(MASK), false},
                                           CreateCase{"mask_inside", MASKED, false},
                                           CreateCase{"real", "s3cret pass", true},
                                           CreateCase{"three_bullets", "\u2022\u2022\u2022", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What an update does to a stored password "old-pass".
struct UpdateCase {
  const char* name;
  MailboxChanges changes;
  OptText expected;  // the password stored afterwards; none: no password
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class UpdatePassword : public MailboxServiceTest, public ::testing::WithParamInterface<UpdateCase> {};

// Each case starts from a fresh mailbox holding "old-pass" and applies one set of changes, then
// reads the row again, so the check is on what was stored and not on what update_mailbox returned.
TEST_P(UpdatePassword, FollowsThePasswordAndEndpointRules) {
  const UpdateCase& c = GetParam();
  SenderAccount row = register_mailbox(smtp_box("u@firm.it", "old-pass"));
  ASSERT_TRUE(update_mailbox(row.id, c.changes));
  SenderAccount back = stored(row.id);
  if (c.expected) {
    EXPECT_EQ(plaintext(back), *c.expected);
  } else {
    // Both columns must be empty; a key id left without ciphertext would break the pairing.
    EXPECT_FALSE(back.smtp_password_encrypted);
    EXPECT_FALSE(back.smtp_password_key_id);
  }
}

// Builds changes inside the case table, where an aggregate would need every earlier field spelled
// out. The parameter is a plain function pointer, so the lambdas passed in cannot capture.
MailboxChanges with(void (*set)(MailboxChanges&)) {
  MailboxChanges c;
  set(c);
  return c;
}

// Each endpoint field has a case of its own, so dropping one comparison from moves_credentials
// fails exactly the case named after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatePassword,
    ::testing::Values(
        UpdateCase{"nothing", {}, "old-pass"},
        UpdateCase{"masked", with([](MailboxChanges& c) { c.smtp_password = MASKED; }), "old-pass"},
        UpdateCase{"empty_clears", with([](MailboxChanges& c) { c.smtp_password = ""; }), std::nullopt},
        UpdateCase{"replaced", with([](MailboxChanges& c) { c.smtp_password = "new-pass"; }), "new-pass"},
        UpdateCase{"display_name_and_tls_keep", with([](MailboxChanges& c) {
                     c.display_name = "Altro";
                     c.smtp_use_tls = false;
                     c.smtp_use_ssl = true;
                     c.mailbox_email = "renamed@firm.it";
                   }),
                   "old-pass"},
        UpdateCase{"same_endpoint_keeps", with([](MailboxChanges& c) {
                     // All six compared fields are sent with the values that smtp_box stored.
                     // Sending a field is not a move; only a different value is, so a client may
                     // send the whole form back and keep the password.
                     c.smtp_host = "smtp.firm.it";
                     c.smtp_port = 587;
                     c.smtp_username = "mario";
                     c.imap_host = "imap.firm.it";
                     c.imap_port = 993;
                     c.provider = "smtp";
                   }),
                   "old-pass"},
        UpdateCase{"smtp_host_drops", with([](MailboxChanges& c) { c.smtp_host = "smtp.evil.example"; }),
                   std::nullopt},
        UpdateCase{"smtp_port_drops", with([](MailboxChanges& c) { c.smtp_port = 2525; }), std::nullopt},
        UpdateCase{"username_drops", with([](MailboxChanges& c) { c.smtp_username = "other"; }), std::nullopt},
        UpdateCase{"imap_host_drops", with([](MailboxChanges& c) { c.imap_host = "imap.evil.example"; }),
                   std::nullopt},
        UpdateCase{"imap_port_drops", with([](MailboxChanges& c) { c.imap_port = 143; }), std::nullopt},
        UpdateCase{"provider_drops", with([](MailboxChanges& c) { c.provider = "gmail"; }), std::nullopt},
        UpdateCase{"host_with_mask_drops", with([](MailboxChanges& c) {
                     // The mask asks to keep the password, but the host has changed, and the move
                     // wins: the old password must not go to the new server.
                     c.smtp_host = "smtp.new.example";
                     c.smtp_password = std::string(MASK);
                   }),
                   std::nullopt},
        UpdateCase{"host_with_new_password", with([](MailboxChanges& c) {
                     // The new password arrives in the same change as the new host, so it is
                     // sealed and the move has nothing left to clear.
                     c.smtp_host = "smtp.new.example";
                     c.smtp_password = "for-new-host";
                   }),
                   "for-new-host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailboxServiceTest, AnEmptyHostOnAMailboxWithoutHostIsAChange) {
  NewMailbox m = smtp_box("bare@firm.it", "pw");
  // Leaves the stored host absent, which is not the same as empty: the optional holding ""
  // compares unequal to one holding nothing.
  m.smtp_host.reset();
  SenderAccount row = register_mailbox(m);
  MailboxChanges c;
  c.smtp_host = "";
  EXPECT_TRUE(moves_credentials(row, c));
  update_mailbox(row.id, c);
  EXPECT_FALSE(stored(row.id).smtp_password_encrypted);
  // The empty text is stored as a value and does not fall back to absent.
  EXPECT_EQ(stored(row.id).smtp_host, std::optional<std::string>(""));
}

// Goes through the refusals in turn, each combined with a harmless change such as display_name
// where it is an update, then checks that neither the refused nor the harmless part reached the
// table.
TEST_F(MailboxServiceTest, RefusalsStoreNothing) {
  SenderAccount first = register_mailbox(smtp_box("one@firm.it", "pw-1"));
  SenderAccount second = register_mailbox(smtp_box("two@firm.it"));

  // Sent without a password, so the failure comes from the insert and not from encryption.
  EXPECT_THROW(register_mailbox(smtp_box("one@firm.it")), DuplicateMailboxError);
  NewMailbox bad = smtp_box("three@firm.it", "pw");
  // Differs from a valid provider by one leading blank, which the exact comparison refuses.
  bad.provider = " smtp";
  EXPECT_THROW(register_mailbox(bad), InvalidProviderError);

  MailboxChanges rename;
  rename.mailbox_email = "one@firm.it";
  // Travels with the duplicate address; finding "Mario" at the end proves that the update was not
  // applied in part.
  rename.display_name = "Changed";
  EXPECT_THROW(update_mailbox(second.id, rename), DuplicateMailboxError);
  MailboxChanges provider;
  provider.provider = "Gmail";
  provider.display_name = "Changed";
  EXPECT_THROW(update_mailbox(second.id, provider), InvalidProviderError);

  // Locks the keystore; from here on anything that has to encrypt must throw.
  get_key_provider().clear();
  MailboxChanges locked;
  locked.smtp_password = "new";
  locked.display_name = "Changed";
  EXPECT_THROW(update_mailbox(first.id, locked), security::LockedKeystoreError);
  EXPECT_THROW(set_mailbox_password(first.id, "new"), security::LockedKeystoreError);
  EXPECT_THROW(register_mailbox(smtp_box("four@firm.it", "pw")), security::LockedKeystoreError);
  // Without a password nothing needs the keystore.
  EXPECT_NO_THROW(register_mailbox(smtp_box("five@firm.it", "")));

  // The same key bytes and id are installed again, because the password sealed before the lock can
  // be decrypted only with them.
  get_key_provider().install(std::string(32, 'K'), "dek-acct-v3", 3);
  EXPECT_EQ(stored(second.id).display_name.get(), "Mario");
  EXPECT_EQ(stored(first.id).display_name.get(), "Mario");
  EXPECT_EQ(plaintext(stored(first.id)), "pw-1");
  // Counts the successful registrations: one, two and five. The refused duplicate, three and four
  // left no row.
  EXPECT_EQ(list_sender_accounts().size(), 3u);
}

// A foreign scope must give the same answer as a missing mailbox and change nothing; the true
// owner's scope and the absent scope must both work.
TEST_F(MailboxServiceTest, TheOwnerScopeHidesOtherOwnersMailboxes) {
  SenderAccount theirs = register_mailbox(smtp_box("theirs@firm.it", "pw"));
  const OptText mine = std::string("op-2");
  MailboxChanges c;
  c.display_name = "Hijacked";
  EXPECT_FALSE(update_mailbox(theirs.id, c, mine));
  EXPECT_FALSE(set_mailbox_password(theirs.id, "x", mine));
  EXPECT_FALSE(delete_mailbox(theirs.id, mine));
  // Checked after all three refused calls and before the permitted update, which does change the
  // name.
  EXPECT_EQ(stored(theirs.id).display_name.get(), "Mario");
  EXPECT_EQ(plaintext(stored(theirs.id)), "pw");
  EXPECT_TRUE(update_mailbox(theirs.id, c, std::string("op-1")));
  EXPECT_TRUE(delete_mailbox(theirs.id));
  // The row is gone by now, so a second removal reports false and does not throw.
  EXPECT_FALSE(delete_mailbox(theirs.id));
}

TEST_F(MailboxServiceTest, ListingFiltersByANonEmptyOwner) {
  register_mailbox(smtp_box("a1@firm.it"));
  NewMailbox other = smtp_box("b1@firm.it");
  other.owner_user_id = "op-2";
  register_mailbox(other);
  EXPECT_EQ(list_sender_accounts().size(), 2u);
  // A present but empty owner lists everything, exactly like an absent one.
  EXPECT_EQ(list_sender_accounts(std::string()).size(), 2u);
  ASSERT_EQ(list_sender_accounts(std::string("op-2")).size(), 1u);
  EXPECT_EQ(list_sender_accounts(std::string("op-2"))[0].mailbox_email.get(), "b1@firm.it");
  EXPECT_TRUE(list_sender_accounts(std::string("nobody")).empty());
}

// The odd provider is accepted because this path skips validate_provider.
TEST_F(MailboxServiceTest, TheBareCreationValidatesNothing) {
  SenderAccount row = create_sender_account("op-9", "bare@firm.it", "Bare", "Carrier pigeon", 12);
  EXPECT_EQ(row.provider, "Carrier pigeon");
  EXPECT_EQ(row.daily_cap_override, std::optional<std::int64_t>(12));
  EXPECT_FALSE(row.smtp_password_encrypted);
  // The plain database error is expected here, as create_sender_account does not run inside
  // guarding_address.
  EXPECT_THROW(create_sender_account("op-9", "bare@firm.it", "Again"), db::IntegrityError);
}

TEST_F(MailboxServiceTest, TheLogNamesTheMailboxButNeverItsSecretsOrAddress) {
  // Has to exist before the first call, otherwise the creation event would be missed.
  testing::LogCapture logs;
  // All three passwords of this test contain "canary", so one search below finds any of them in a
  // log entry.
  SenderAccount row = register_mailbox(smtp_box("logged@firm.it", "hunter2-canary"));
  MailboxChanges c;
  c.smtp_password = "second-canary";
  update_mailbox(row.id, c);
  set_mailbox_password(row.id, "third-canary");
  delete_mailbox(row.id);
  const std::vector<std::string> names = logs.names();
  // Compares the whole list, so an extra, missing or reordered event fails as well.
  EXPECT_EQ(names, (std::vector<std::string>{"sender_account.created", "sender_account.updated",
                                             "sender_account.smtp_password_changed", "sender_account.deleted"}));
  const auto events = logs.events();
  EXPECT_EQ(events[0].text("account_id"), row.id);
  EXPECT_EQ(events[0].text("provider"), "smtp");
  // Only the presence of the field is checked; the loop below proves that it does not hold the
  // address in clear.
  EXPECT_TRUE(events[0].has("mailbox"));
  for (const auto& e : events) {
    const std::string all = e.all_text();
    // Searches every text of the event for a password, for the domain of the address and for the
    // start of the key id.
    for (const char* secret : {"canary", "firm.it", "dek-acct"}) EXPECT_EQ(all.find(secret), std::string::npos) << all;
    EXPECT_EQ(all.find(*row.smtp_password_encrypted), std::string::npos);
  }
}

TEST(MailboxPasswordRule, PlaceholdersAndEmptyTextsAreNoPassword) {
  EXPECT_FALSE(is_new_password(""));
  EXPECT_FALSE(is_new_password(MASK));
  EXPECT_FALSE(is_new_password(MASKED));
  // A blank is a legal password character, so a text made of one blank is kept.
  EXPECT_TRUE(is_new_password(" "));
  EXPECT_TRUE(is_new_password("\u2022"));
}

TEST(MailboxProviders, OnlyTheExactNamesPass) {
  for (const char* ok : {"smtp", "gmail"}) EXPECT_NO_THROW(validate_provider(ok)) << ok;
  // One wrong value for each kind of near miss: case, a blank on either side, an empty text and a
  // name that is not in the list.
  for (const char* bad : {"Gmail", " smtp", "smtp ", "SMTP", "", "imap"})
    EXPECT_THROW(validate_provider(bad), InvalidProviderError) << bad;
}

TEST(MailboxTestOutcomeText, CodeInBracketsAndTwoHundredCodePoints) {
  const std::string long_message = std::string(300, 'x');
  // 250 characters of two bytes make 500 bytes, so a cut by bytes and a cut by code points give
  // different results.
  const std::string accented = [] {
    std::string t;
    for (int i = 0; i < 250; ++i) t += "\u00e8";  // two bytes each
    return t;
  }();
  struct Case {
    const char* name;
    OptText code;
    OptText message;
    std::string stored;
  };
  // In the accented case 400 bytes are 200 characters, where a cut at 200 bytes would keep only
  // 100. A code without a message keeps the blank after the bracket, and an empty code adds no
  // brackets at all.
  const Case cases[] = {
      {"code_and_message", "AUTH_FAILED", "Riconnetti la mailbox", "[AUTH_FAILED] Riconnetti la mailbox"},
      {"long_message_cut", "UNKNOWN", long_message, "[UNKNOWN] " + std::string(200, 'x')},
      {"code_points_not_bytes", "UNKNOWN", accented, "[UNKNOWN] " + accented.substr(0, 400)},
      {"no_code", std::nullopt, "boom", "boom"},
      {"empty_code", "", "boom", "boom"},
      {"code_without_message", "CONNECT_FAILED", std::nullopt, "[CONNECT_FAILED] "},
      {"nothing", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test_error_text(c.code, c.message), c.stored);
  }
}

// Runs outside the fixture with a database of its own and installs no key: neither the bare
// creation, a new display name nor a test outcome needs to encrypt.
TEST(MailboxTestOutcome, WritesOnlyTheThreeFieldsOnAFreshRead) {
  testing::TempDatabase db;
  const SenderAccount created = create_sender_account("op-1", "a@firm.it", "A");
  // Changed after the caller read the row: stays as it is.
  MailboxChanges changes;
  // Stands for an edit made while a connection test is running. Writing back the copy in created
  // would undo it, which is why the outcome goes onto a fresh read.
  changes.display_name = "Changed meanwhile";
  ASSERT_TRUE(update_mailbox(created.id, changes));

  ASSERT_TRUE(record_test_outcome(created.id, false, "AUTH_FAILED", "Riconnetti la mailbox"));
  SenderAccount row = get_sender_account(created.id).value();
  EXPECT_EQ(row.display_name.get(), "Changed meanwhile");
  EXPECT_EQ(row.last_test_success, std::optional<bool>(false));
  EXPECT_EQ(row.last_test_error, OptText("[AUTH_FAILED] Riconnetti la mailbox"));
  ASSERT_TRUE(row.last_test_at);

  // Follows a failure on purpose: the stored error text must disappear, not remain next to a
  // success.
  ASSERT_TRUE(record_test_outcome(created.id, true, std::nullopt, std::nullopt));
  row = get_sender_account(created.id).value();
  EXPECT_EQ(row.last_test_success, std::optional<bool>(true));
  EXPECT_FALSE(row.last_test_error);
  // An id without a row gives false and creates nothing, as happens when a mailbox is deleted
  // during its test.
  EXPECT_FALSE(record_test_outcome("gone", true, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace vokmar::mailboxes
