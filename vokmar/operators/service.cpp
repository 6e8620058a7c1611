/*
 * Keeps operator records in step with account identities and offers plain record operations around
 * them. Lookup and sync share one order of precedence: the account link decides first, and the
 * e-mail address is tried when no record carries the link. An address held by an operator linked
 * to a different account never yields that operator. Writes run inside a session scope and read
 * the record back before it ends, so callers receive what was stored. Default rules are seeded
 * after that scope has returned, for new records alone.
 */
#include "vokmar/operators/service.h"

#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/operators/default_rules_hook.h"
#include "vokmar/operators/name_rule.h"

namespace vokmar::operators {

namespace log = core::log;
namespace text = core::text;

namespace {

// Folds no value and blank text into the empty string, so callers need a single emptiness check.
std::string trimmed(const std::optional<std::string>& value) {
  return value ? std::string(text::strip(*value)) : std::string();
}

// An empty link counts as no link, so such a record can still be adopted by an account.
bool linked(const User& u) { return u.zarn_account_id && !u.zarn_account_id->empty(); }

std::optional<User> by_account(db::Session& s, const std::string& account_id) {
  return s.first<User>("WHERE zarn_account_id = ?", account_id);
}

std::optional<User> by_email(db::Session& s, const std::string& email) {
  return s.first<User>("WHERE email = ?", email);
}

// Inserts and re-reads in one session, and turns the database's uniqueness error into
// DuplicateUserError. The message needs record.email to be set, as create_user does.
User persist_user(const User& record) {
  try {
    return db::session_scope([&](db::Session& s) {
      s.insert(record);
      User stored = *s.get<User>(record.id);
      log::info("user.created", {{"user_id", stored.id}});
      return stored;
    });
  } catch (const db::IntegrityError&) {
    // Must be called inside the handler: it attaches the exception being handled, which
    // std::rethrow_if_nested can bring back.
    std::throw_with_nested(DuplicateUserError(*record.email));
  }
}

}  // namespace

// A blank account skips the first query, so records with an empty link are not matched by it. An
// account that matches nothing falls through to the address.
std::optional<std::string> find_operator_id(db::Session& s, const std::string& zarn_account_id,
                                            const std::optional<std::string>& email) {
  using OptText = std::optional<std::string>;
  const std::string account = trimmed(zarn_account_id);
  const std::string address = trimmed(email);
  if (!account.empty())
    if (auto id = s.scalar<std::string>(R"(SELECT id FROM "user" WHERE zarn_account_id = ? LIMIT 1)", account))
      return id;
  if (!address.empty()) {
    auto candidate = s.rows<std::string, OptText>(R"(SELECT id, zarn_account_id FROM "user" WHERE email = ? LIMIT 1)",
                                                  address);
    if (!candidate.empty()) {
      auto& [id, link] = candidate.front();
      // Account "acct-2" with an address held by "acct-9" falls through to none instead of
      // returning the other account's operator.
      if (!link || link->empty() || *link == account) return id;
    }
  }
  return std::nullopt;
}

std::optional<User> find_operator_by_cloud_identity(const std::string& zarn_account_id,
                                                    const std::optional<std::string>& email) {
  return db::read_scope([&](db::Session& s) -> std::optional<User> {
    auto id = find_operator_id(s, zarn_account_id, email);
    return id ? s.get<User>(*id) : std::nullopt;
  });
}

// Finds the record by link, then by address, and creates one if both fail. The role is overwritten
// on existing records too, so a blank role resets a stored "admin" to DEFAULT_ROLE. The full name
// is derived for new records alone; a name edited later survives each sync.
std::optional<User> sync_operator_from_cloud(const std::string& zarn_account_id,
                                             const std::optional<std::string>& email,
                                             const std::optional<std::string>& role) {
  const std::string account = trimmed(zarn_account_id);
  if (account.empty()) return std::nullopt;
  const std::string address = trimmed(email);
  std::string r = trimmed(role);
  if (r.empty()) r = DEFAULT_ROLE;
  // Set inside the lambda through the reference capture and read after the scope, to decide on
  // seeding.
  bool created = false;

  std::optional<User> synced = db::session_scope([&](db::Session& s) -> std::optional<User> {
    std::optional<User> record = by_account(s, account);
    if (!record && !address.empty()) {
      std::optional<User> candidate = by_email(s, address);
      // Stops before anything is written: adopting this record would move it from one account to
      // another. An unlinked candidate, or no candidate, passes on to the assignment below.
      if (candidate && linked(*candidate) && *candidate->zarn_account_id != account) {
        log::warning("operator.sync.email_belongs_to_other_account", {{"user_id", candidate->id}});
        return std::nullopt;
      }
      record = std::move(candidate);
    }
    if (!record) {
      User fresh;
      fresh.full_name = derive_operator_name(address);
      // Without an address the account id fills the e-mail column, and the name falls back to
      // "Operatore", because derive_operator_name gets an empty text.
      fresh.email = address.empty() ? account : address;
      fresh.role = r;
      fresh.zarn_account_id = account;
      s.insert(fresh);
      created = true;
      record = std::move(fresh);
    } else {
      record->zarn_account_id = account;
      if (!address.empty() && address != *record->email) {
        std::optional<User> holder = by_email(s, address);
        // The address is taken over when nobody holds it. If another record does, this one keeps
        // its old address but still gets its link and role, so a conflict does not fail the sync.
        if (!holder || holder->id == record->id) {
          record->email = address;
        } else {
          log::warning("operator.sync.email_conflict", {{"user_id", record->id}});
        }
      }
      record->role = r;
      s.update(*record);
    }
    std::optional<User> stored = s.get<User>(record->id);
    log::info("operator.synced", {{"user_id", stored->id}, {"role", r}, {"created", created}});
    return stored;
  });

  // A refused sync gives none, and a relinked record keeps the rules it has; neither is seeded.
  if (synced && created) seed_default_rules(synced->id);
  return synced;
}

User create_user(const std::string& full_name, const std::string& email, const std::string& role,
                 const std::optional<std::string>& default_signature) {
  User record;
  record.full_name = full_name;
  record.email = email;
  record.role = role;
  record.default_signature = default_signature;
  // Throws on a taken address, so the seeding below is not reached for a record that was not
  // stored.
  User stored = persist_user(record);
  seed_default_rules(stored.id);
  return stored;
}

std::optional<User> get_user(const std::string& user_id) {
  return db::read_scope([&](db::Session& s) { return s.get<User>(user_id); });
}

std::optional<User> get_user_by_email(const std::string& email) {
  return db::read_scope([&](db::Session& s) { return by_email(s, email); });
}

std::vector<User> list_users() {
  return db::read_scope([](db::Session& s) { return s.select<User>(); });
}

// Loads the record, overlays the given fields and writes it back in one session, so a refused
// e-mail discards the other changes of the call as well. The error message is the new address, or
// empty when none was given.
std::optional<User> update_user(const std::string& user_id, const UserChanges& changes) {
  try {
    return db::session_scope([&](db::Session& s) -> std::optional<User> {
      std::optional<User> record = s.get<User>(user_id);
      if (!record) return std::nullopt;
      if (changes.full_name) record->full_name = *changes.full_name;
      if (changes.email) record->email = *changes.email;
      if (changes.role) record->role = *changes.role;
      // An absent value means "leave alone", so this call can blank a signature with an empty text
      // but cannot set it back to none.
      if (changes.default_signature) record->default_signature = changes.default_signature;
      if (changes.default_sender_account_id) record->default_sender_account_id = changes.default_sender_account_id;
      s.update(*record);
      std::optional<User> stored = s.get<User>(user_id);
      log::info("user.updated", {{"user_id", user_id}});
      return stored;
    });
  } catch (const db::IntegrityError&) {
    // The only unique column besides the key is the e-mail.
    std::throw_with_nested(DuplicateUserError(changes.email.value_or("")));
  }
}

bool delete_user(const std::string& user_id) {
  return db::session_scope([&](db::Session& s) {
    std::optional<User> record = s.get<User>(user_id);
    // An unknown id is an ordinary false, not an error, and logs nothing.
    if (!record) return false;
    s.remove(*record);
    log::info("user.deleted", {{"user_id", user_id}});
    return true;
  });
}

}  // namespace vokmar::operators
