/*
 * Reads and writes sender_account rows, with one database scope per operation. The owner-scoped
 * operations go through load, which turns another owner's row into a missing one; a change is then
 * made on the copy in memory and written back with a single update. A password enters a row
 * through store_password and leaves it through clear_password, so ciphertext and key id move as a
 * pair. Provider checks and encryption run before the write, so a refusal there leaves the table
 * as it was. Registration and update also run inside guarding_address, which translates the
 * database's integrity error.
 */
#include "vokmar/mailboxes/service.h"

#include <algorithm>

#include "vokmar/core/log/log.h"
#include "vokmar/core/log/redaction.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/security/secrets.h"

namespace vokmar::mailboxes {

namespace log = core::log;

namespace {

// The operator's own address stays out of the log in clear like every other address.
std::string log_address(const std::string& address) { return core::log::redaction::redact_emails(address); }

// No scope means no restriction. A scope that holds an empty text still restricts, unlike the
// owner filter of list_sender_accounts.
std::optional<SenderAccount> load(db::Session& s, const std::string& account_id, const OptText& owner_scope) {
  std::optional<SenderAccount> row = s.get<SenderAccount>(account_id);
  if (row && owner_scope && *row->owner_user_id != *owner_scope) return std::nullopt;
  return row;
}

// Encryption comes before both assignments, so when it throws the row still holds its old
// ciphertext and key id.
void store_password(SenderAccount& row, std::string_view password) {
  security::SealedSecret sealed = security::encrypt_secret_with_key_id(password);
  row.smtp_password_encrypted = std::move(sealed.ciphertext);
  row.smtp_password_key_id = std::move(sealed.key_id);
}

void clear_password(SenderAccount& row) {
  row.smtp_password_encrypted.reset();
  row.smtp_password_key_id.reset();
}

// Runs an insert or update whose only unique column is the address.
template <class F>
auto guarding_address(const std::string& address, F&& work) {
  try {
    return work();
  } catch (const db::IntegrityError&) {
    // Nesting keeps the database error reachable through std::rethrow_if_nested while callers
    // catch the mailbox error.
    std::throw_with_nested(DuplicateMailboxError(address));
  }
}

// An absent wanted value is no change. A present one differs from an absent stored one, even when
// it is empty: wanted 587 against stored 587 gives false, wanted "" against none gives true.
template <class T>
bool differs(const std::optional<T>& wanted, const std::optional<T>& stored) {
  return wanted && wanted != stored;
}

}  // namespace

// Searches for MASK at any position, so a mask with text typed around it is refused too. Blanks
// are not trimmed: " " counts as a password.
bool is_new_password(std::string_view value) { return !value.empty() && value.find(MASK) == std::string_view::npos; }

void validate_provider(std::string_view provider) {
  if (std::find(models::PROVIDERS.begin(), models::PROVIDERS.end(), provider) == models::PROVIDERS.end())
    throw InvalidProviderError(std::string(provider));
}

std::optional<SenderAccount> get_sender_account(const std::string& account_id) {
  return db::read_scope([&](db::Session& s) { return s.get<SenderAccount>(account_id); });
}

std::vector<SenderAccount> list_sender_accounts(const OptText& owner_user_id) {
  return db::read_scope([&](db::Session& s) {
    // An empty owner means no filter, not a search for rows with an empty owner.
    if (owner_user_id && !owner_user_id->empty())
      return s.select<SenderAccount>("WHERE owner_user_id = ?", *owner_user_id);
    return s.select<SenderAccount>();
  });
}

SenderAccount create_sender_account(const std::string& owner_user_id, const std::string& mailbox_email,
                                    const std::string& display_name, const std::string& provider,
                                    OptInt daily_cap_override) {
  SenderAccount row;
  row.owner_user_id = owner_user_id;
  row.mailbox_email = mailbox_email;
  row.display_name = display_name;
  row.provider = provider;
  row.daily_cap_override = daily_cap_override;
  return db::session_scope([&](db::Session& s) {
    s.insert(row);
    // Read back inside the same scope, so the caller gets the row as the database holds it.
    SenderAccount stored = s.get<SenderAccount>(row.id).value();
    log::info("sender_account.created", {{"account_id", stored.id}, {"mailbox", log_address(mailbox_email)}});
    return stored;
  });
}

SenderAccount register_mailbox(const NewMailbox& m) {
  // Checked before encryption, so a wrong provider is reported as such even while the keystore is
  // locked.
  validate_provider(m.provider);
  SenderAccount row;
  // A placeholder or an empty text is dropped without an error and the mailbox is registered with
  // no password; the keystore is not touched then.
  if (m.smtp_password && is_new_password(*m.smtp_password)) store_password(row, *m.smtp_password);
  row.owner_user_id = m.owner_user_id;
  row.mailbox_email = m.mailbox_email;
  row.display_name = m.display_name;
  row.provider = m.provider;
  row.daily_cap_override = m.daily_cap_override;
  row.smtp_host = m.smtp_host;
  row.smtp_port = m.smtp_port;
  row.smtp_use_tls = m.smtp_use_tls;
  row.smtp_use_ssl = m.smtp_use_ssl;
  row.smtp_username = m.smtp_username;
  row.imap_host = m.imap_host;
  row.imap_port = m.imap_port;
  // The guard encloses the whole session scope, so an integrity error raised while the scope
  // closes is translated as well.
  return guarding_address(m.mailbox_email, [&] {
    return db::session_scope([&](db::Session& s) {
      s.insert(row);
      SenderAccount stored = s.get<SenderAccount>(row.id).value();
      log::info("sender_account.created",
                {{"account_id", stored.id}, {"mailbox", log_address(m.mailbox_email)}, {"provider", m.provider}});
      return stored;
    });
  });
}

bool moves_credentials(const SenderAccount& stored, const MailboxChanges& c) {
  return (c.provider && *c.provider != stored.provider) || differs(c.smtp_host, stored.smtp_host) ||
         differs(c.smtp_port, stored.smtp_port) || differs(c.smtp_username, stored.smtp_username) ||
         differs(c.imap_host, stored.imap_host) || differs(c.imap_port, stored.imap_port);
}

std::optional<SenderAccount> update_mailbox(const std::string& account_id, const MailboxChanges& c,
                                            const OptText& owner_scope) {
  return guarding_address(c.mailbox_email.value_or(""), [&] {
    return db::session_scope([&](db::Session& s) -> std::optional<SenderAccount> {
      std::optional<SenderAccount> row = load(s, account_id, owner_scope);
      // The lookup comes before the provider check: a missing or foreign mailbox gives none even
      // when the provider is invalid too.
      if (!row) return std::nullopt;
      if (c.provider) validate_provider(*c.provider);
      // Must be computed before the assignments below; afterwards the row would be compared with
      // its own new values and no move would be seen.
      const bool moved = moves_credentials(*row, c);
      if (c.provider) row->provider = *c.provider;
      if (c.mailbox_email) row->mailbox_email = *c.mailbox_email;
      if (c.display_name) row->display_name = *c.display_name;
      if (c.daily_cap_override) row->daily_cap_override = c.daily_cap_override;
      if (c.smtp_host) row->smtp_host = c.smtp_host;
      if (c.smtp_port) row->smtp_port = c.smtp_port;
      if (c.smtp_use_tls) row->smtp_use_tls = c.smtp_use_tls;
      if (c.smtp_use_ssl) row->smtp_use_ssl = c.smtp_use_ssl;
      if (c.smtp_username) row->smtp_username = c.smtp_username;
      if (c.imap_host) row->imap_host = c.imap_host;
      if (c.imap_port) row->imap_port = c.imap_port;

      // Absent and masked both mean that the client sent no password; an empty text is not a
      // placeholder but a request to clear.
      const bool placeholder = !c.smtp_password || c.smtp_password->find(MASK) != std::string::npos;
      // New text is sealed, whether or not the endpoint moved. An empty text clears. A placeholder
      // clears only on a move: a new smtp_host with a masked password ends without one, while a
      // new display_name with the same mask keeps it.
      if (!placeholder && !c.smtp_password->empty())
        store_password(*row, *c.smtp_password);
      else if (!placeholder || moved)
        clear_password(*row);

      s.update(*row);
      std::optional<SenderAccount> stored = s.get<SenderAccount>(account_id);
      log::info("sender_account.updated", {{"account_id", account_id}});
      return stored;
    });
  });
}

std::optional<SenderAccount> set_mailbox_password(const std::string& account_id, std::string_view password,
                                                  const OptText& owner_scope) {
  return db::session_scope([&](db::Session& s) -> std::optional<SenderAccount> {
    std::optional<SenderAccount> row = load(s, account_id, owner_scope);
    if (!row) return std::nullopt;
    // Seals whatever text it receives, even empty or masked. A throw here comes before the update,
    // so the old password stays stored.
    store_password(*row, password);
    s.update(*row);
    std::optional<SenderAccount> stored = s.get<SenderAccount>(account_id);
    log::info("sender_account.smtp_password_changed", {{"account_id", account_id}});
    return stored;
  });
}

bool delete_mailbox(const std::string& account_id, const OptText& owner_scope) {
  return db::session_scope([&](db::Session& s) {
    std::optional<SenderAccount> row = load(s, account_id, owner_scope);
    if (!row) return false;
    s.remove(*row);
    log::info("sender_account.deleted", {{"account_id", account_id}});
    return true;
  });
}

std::string test_error_text(const OptText& error_code, const OptText& error_message) {
  constexpr std::size_t MESSAGE_CODE_POINTS = 200;
  // Counts code points rather than bytes, so the cut cannot split a multi-byte character: 250
  // times "è" is 500 bytes and is cut to 200 characters, 400 bytes.
  const std::u32string message = core::text::to_code_points(error_message.value_or(""));
  std::string text = core::text::from_code_points(
      std::u32string_view(message).substr(0, std::min(message.size(), MESSAGE_CODE_POINTS)));
  if (error_code && !error_code->empty()) return "[" + *error_code + "] " + text;
  return text;
}

bool record_test_outcome(const std::string& account_id, bool success, const OptText& error_code,
                         const OptText& error_message) {
  return db::session_scope([&](db::Session& s) {
    std::optional<SenderAccount> row = s.get<SenderAccount>(account_id);
    if (!row) return false;
    row->last_test_at = core::utc_datetime(core::now_utc());
    row->last_test_success = success;
    // A success erases the error of an earlier failure and ignores any code or message passed with
    // it.
    row->last_test_error = success ? OptText() : OptText(test_error_text(error_code, error_message));
    s.update(*row);
    return true;
  });
}

}  // namespace vokmar::mailboxes
