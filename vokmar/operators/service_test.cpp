// Operator records: the lookup of the account's operator, the sync decision table, creation,
// updates and deletion.
#include "vokmar/operators/service.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/profiles.h"

namespace vokmar::operators {
namespace {

using OptText = std::optional<std::string>;

// The id is set by hand so that the tables can name the record they expect back.
User row(const std::string& id, const std::string& name, const std::string& email, OptText account,
         const std::string& role = "member") {
  User u;
  u.id = id;
  u.full_name = name;
  u.email = email;
  u.zarn_account_id = std::move(account);
  u.role = role;
  return u;
}

// Inserts directly rather than through create_user, so the starting records bring no default rules
// and can carry a link, which create_user does not set.
void seed(const std::vector<User>& users) {
  db::session_scope([&](db::Session& s) {
    for (const auto& u : users) s.insert(u);
  });
}

std::size_t user_count() {
  return db::read_scope([](db::Session& s) { return static_cast<std::size_t>(s.count<User>()); });
}

// One row of the decision table: the records beforehand, the three arguments, and the expected
// outcome. When result is false the test returns before comparing id, name, address and role, so
// those hold filler.
struct SyncCase {
  const char* name;
  std::vector<User> before;
  std::string account;
  OptText email;
  OptText role;
  // Expected outcome: none, or the synced record's fields.
  bool result;
  OptText id;  // id of an existing record that the sync must return; none: a new record
  std::string full_name, stored_email, stored_role;
  std::size_t users_after;
  std::vector<std::string> events;  // names of the events logged, in order
  // Set for rows that insert a record; it drives the expected seeding event, the rule count and
  // the logged "created" value.
  bool created = false;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class OperatorSync : public ::testing::TestWithParam<SyncCase> {};

// Runs one sync against a fresh database, then checks the events, the record count, the returned
// record, the stored one and the rules.
TEST_P(OperatorSync, FollowsTheDecisionTable) {
  const SyncCase& c = GetParam();
  testing::TempDatabase db;
  seed(c.before);
  // Starts after the seeding, so that the capture covers the sync call alone.
  testing::LogCapture logs;

  const std::optional<User> got = sync_operator_from_cloud(c.account, c.email, c.role);

  // A new operator receives his default writing rules after his record is committed.
  auto expected_events = c.events;
  if (c.created) expected_events.push_back("rules.seed_defaults");
  // Compares the whole list in order, so a missing, extra or misplaced event fails the case.
  EXPECT_EQ(logs.names(), expected_events);
  EXPECT_EQ(user_count(), c.users_after);
  ASSERT_EQ(got.has_value(), c.result);
  if (!got) return;
  if (c.id) {
    EXPECT_EQ(got->id, *c.id);
  } else {
    // No id is known in advance for a new record; it is enough that it differs from those that
    // were there before.
    for (const auto& u : c.before) EXPECT_NE(got->id, u.id);
  }
  EXPECT_EQ(*got->full_name, c.full_name);
  EXPECT_EQ(*got->email, c.stored_email);
  EXPECT_EQ(got->role, c.stored_role);
  // The accounts of the successful rows are "acct-1" with or without surrounding blanks, so the
  // stored link is the same for them.
  const std::string trimmed_account = "acct-1";
  EXPECT_EQ(got->zarn_account_id, OptText(trimmed_account));
  EXPECT_EQ(get_user(got->id)->email, got->email);  // what was returned is what is stored
  // A created operator must own 11 default rules. For an adopted or relinked one the count stays
  // 0, because the seeded records came without rules and the sync must not add them.
  EXPECT_EQ(db::read_scope([&](db::Session& s) {
              return s.count<models::PromptRule>("WHERE user_id = ? AND is_default = 1", got->id);
            }),
            c.created ? 11 : 0);
  auto events = logs.events();
  // Searched from the end, since a seeding event may follow the sync event and a conflict warning
  // may precede it.
  auto synced = *std::find_if(events.rbegin(), events.rend(), [](auto& e) { return e.name() == "operator.synced"; });
  ASSERT_EQ(synced.name(), "operator.synced");
  EXPECT_EQ(synced.text("user_id"), got->id);
  EXPECT_EQ(synced.text("role"), c.stored_role);
  EXPECT_EQ(*synced.value("created"), core::log::Value(c.created));
}

const std::vector<std::string> SYNCED{"operator.synced"};

INSTANTIATE_TEST_SUITE_P(
    Table, OperatorSync,
    ::testing::Values(
        SyncCase{"linked_record_realigned", {row("u1", "Nome Modificato", "old@x.it", "acct-1", "admin")},
                 "acct-1", "new@x.it", "member", true, "u1", "Nome Modificato", "new@x.it", "member", 1, SYNCED},
        SyncCase{"linked_record_same_identity", {row("u1", "Ada", "ada@x.it", "acct-1", "admin")},
                 " acct-1 ", " ada@x.it ", "admin", true, "u1", "Ada", "ada@x.it", "admin", 1, SYNCED},
        SyncCase{"linked_record_address_held_by_another",
                 {row("u1", "Ada", "old@x.it", "acct-1"), row("u2", "Bea", "new@x.it", std::nullopt)},
                 "acct-1", "new@x.it", "owner", true, "u1", "Ada", "old@x.it", "owner", 2,
                 {"operator.sync.email_conflict", "operator.synced"}},
        SyncCase{"linked_record_empty_address_keeps_its_own", {row("u1", "Ada", "ada@x.it", "acct-1")},
                 "acct-1", std::nullopt, std::nullopt, true, "u1", "Ada", "ada@x.it", "member", 1, SYNCED},
        SyncCase{"new_without_address", {}, "  acct-1\t", std::nullopt, std::nullopt, true, std::nullopt,
                 "Operatore", "acct-1", "member", 1, SYNCED, true},
        SyncCase{"new_with_address", {row("u9", "Altro", "altro@x.it", "acct-9")}, "acct-1", " ada.neri@x.it ",
                 " Admin ", true, std::nullopt, "Ada Neri", "ada.neri@x.it", "Admin", 2, SYNCED, true},
        SyncCase{"new_role_blank_is_member", {}, "acct-1", "ada@x.it", "   ", true, std::nullopt, "Ada",
                 "ada@x.it", "member", 1, SYNCED, true},
        SyncCase{"unlinked_record_adopted", {row("u1", "Ada Custom", "ada@x.it", std::nullopt, "owner")}, "acct-1",
                 "ada@x.it", "member", true, "u1", "Ada Custom", "ada@x.it", "member", 1, SYNCED},
        SyncCase{"empty_link_record_adopted", {row("u1", "Ada Custom", "ada@x.it", "")}, "acct-1", "ada@x.it",
                 "admin", true, "u1", "Ada Custom", "ada@x.it", "admin", 1, SYNCED},
        SyncCase{"address_case_differs_is_another_address", {row("u1", "Ada", "Ada@x.it", std::nullopt)},
                 "acct-1", "ada@x.it", std::nullopt, true, std::nullopt, "Ada", "ada@x.it", "member", 2, SYNCED,
                 true},
        SyncCase{"address_of_another_account", {row("u9", "Altro", "taken@x.it", "acct-9")}, "acct-1",
                 "taken@x.it", "admin", false, std::nullopt, "", "", "", 1,
                 {"operator.sync.email_belongs_to_other_account"}},
        SyncCase{"blank_account", {row("u1", "Ada", "ada@x.it", std::nullopt)}, "   ", "ada@x.it", "admin", false,
                 std::nullopt, "", "", "", 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The warning carries the id of the record that holds the address, since the refused account has
// no record of its own to name. That record must keep its link to "acct-9".
TEST(OperatorSyncLog, OtherAccountWarningNamesTheHolder) {
  testing::TempDatabase db;
  seed({row("u9", "Altro", "taken@x.it", "acct-9")});
  testing::LogCapture logs;
  EXPECT_FALSE(sync_operator_from_cloud("acct-1", std::string("taken@x.it")));
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_EQ(logs.events()[0].level, "warning");
  EXPECT_EQ(logs.events()[0].text("user_id"), "u9");
  EXPECT_EQ(get_user("u9")->zarn_account_id, OptText("acct-9"));
}

struct LookupCase {
  const char* name;
  std::string account;
  OptText email;
  OptText expected_id;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class OperatorLookup : public ::testing::TestWithParam<LookupCase> {};

// The three records cover the possible states: linked to the account asked for, unlinked, and
// linked to a different one. The empty log and the unchanged count show that a lookup, unlike a
// sync, neither reports nor creates anything.
TEST_P(OperatorLookup, NeverAttachesAnotherAccountsOperator) {
  const LookupCase& c = GetParam();
  testing::TempDatabase db;
  seed({row("linked", "A", "a@x.it", "acct-1"), row("free", "B", "b@x.it", std::nullopt),
        row("other", "C", "c@x.it", "acct-9")});
  testing::LogCapture logs;
  auto got = find_operator_by_cloud_identity(c.account, c.email);
  // Turns a missing record into a missing id, so found and not found are compared in one
  // expectation.
  EXPECT_EQ(got ? OptText(got->id) : std::nullopt, c.expected_id);
  EXPECT_TRUE(logs.names().empty());
  EXPECT_EQ(user_count(), 3u);
}

// The account beats the address: "acct-1" finds "linked" even with an unknown address. Without an
// account an address finds "free", but not "linked", whose link then counts as that of another
// account.
INSTANTIATE_TEST_SUITE_P(
    Table, OperatorLookup,
    ::testing::Values(LookupCase{"by_account", "acct-1", "zzz@x.it", "linked"},
                      LookupCase{"by_account_trimmed", " acct-1 ", std::nullopt, "linked"},
                      LookupCase{"unknown_account_free_address", "acct-2", "b@x.it", "free"},
                      LookupCase{"empty_account_free_address", "", " b@x.it ", "free"},
                      LookupCase{"address_of_other_account", "acct-2", "c@x.it", std::nullopt},
                      LookupCase{"empty_account_address_of_linked", "", "a@x.it", std::nullopt},
                      LookupCase{"address_case_differs", "", "B@x.it", std::nullopt},
                      LookupCase{"nothing", "", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Creation through create_user leaves the account link unset, so such a record can later be
// adopted by its address.
TEST(OperatorRecords, CreateRefusesATakenAddressAndStoresNothing) {
  testing::TempDatabase db;
  User first = create_user("Ada", "ada@x.it", "admin", std::string("firma"));
  EXPECT_EQ(first.role, "admin");
  EXPECT_EQ(first.default_signature, OptText("firma"));
  EXPECT_FALSE(first.zarn_account_id.has_value());
  try {
    create_user("Altra Ada", "ada@x.it");
    // Ends the test at once if no exception came; the DuplicateUserError handler below is for the
    // expected path.
    FAIL() << "no DuplicateUserError";
  } catch (const DuplicateUserError& e) {
    EXPECT_STREQ(e.what(), "ada@x.it");
  }
  EXPECT_EQ(user_count(), 1u);
  EXPECT_EQ(*get_user(first.id)->full_name, "Ada");
  // Case differs: another address.
  EXPECT_NO_THROW(create_user("Ada Maiuscola", "Ada@x.it"));
  // Two spellings are stored by now, and a third one finds neither: the lookup does not fold case.
  EXPECT_EQ(get_user_by_email("ADA@x.it"), std::nullopt);
  EXPECT_EQ(get_user_by_email("Ada@x.it")->full_name, std::string("Ada Maiuscola"));
}

TEST(OperatorRecords, UpdateStoresOnlyTheGivenFields) {
  testing::TempDatabase db;
  User u = create_user("Ada", "ada@x.it");
  create_user("Bea", "bea@x.it");
  // Placed after the two creations, whose own events would otherwise appear in the list checked
  // below.
  testing::LogCapture logs;

  // An update without fields is still an update: it returns the record and logs the event.
  auto same = update_user(u.id, {});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same->full_name, "Ada");
  EXPECT_EQ(logs.names(), std::vector<std::string>{"user.updated"});

  // An empty name replaces the old one, while the address left none stays. Designated initializers
  // must follow the order in which UserChanges declares its fields.
  auto changed = update_user(u.id, {.full_name = "", .email = std::nullopt, .role = "owner",
                                    .default_signature = "ciao", .default_sender_account_id = "box-1"});
  EXPECT_EQ(*changed->full_name, "");
  EXPECT_EQ(*changed->email, "ada@x.it");
  EXPECT_EQ(changed->role, "owner");
  EXPECT_EQ(get_user(u.id)->default_sender_account_id, OptText("box-1"));

  // An address of another record is refused like a duplicate creation, the database's error kept.
  try {
    // The role is sent along on purpose: the checks after the handler show that it was dropped
    // together with the refused address.
    update_user(u.id, {.email = "bea@x.it", .role = "admin"});
    ADD_FAILURE() << "the duplicate address was stored";
  } catch (const DuplicateUserError& e) {
    EXPECT_STREQ(e.what(), "bea@x.it");
    // Unwraps the nested exception, to prove that the database's own error is still reachable
    // behind the translated one.
    EXPECT_THROW(std::rethrow_if_nested(e), db::IntegrityError);
  }
  EXPECT_EQ(get_user(u.id)->role, "owner");
  EXPECT_EQ(*get_user(u.id)->email, "ada@x.it");
  // An unknown id gives none rather than an exception or a new record.
  EXPECT_EQ(update_user("missing", {.role = "admin"}), std::nullopt);
}

// The mailbox refers to the operator through owner_user_id, and this reference is expected to
// outlive the operator: no cascade, and no reset to none.
TEST(OperatorRecords, DeleteLeavesTheMailboxes) {
  testing::TempDatabase db;
  User u = create_user("Ada", "ada@x.it");
  models::SenderAccount box;
  box.owner_user_id = u.id;
  box.mailbox_email = "box@x.it";
  box.display_name = "Box";
  db::session_scope([&](db::Session& s) { s.insert(box); });
  // Tried before the real deletion, so the true result that follows also shows that the unknown id
  // removed nothing.
  EXPECT_FALSE(delete_user("missing"));
  EXPECT_TRUE(delete_user(u.id));
  EXPECT_FALSE(get_user(u.id));
  EXPECT_EQ(list_users().size(), 0u);
  auto kept = db::read_scope([&](db::Session& s) { return s.get<models::SenderAccount>(box.id); });
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept->owner_user_id, u.id);
}

}  // namespace
}  // namespace vokmar::operators
