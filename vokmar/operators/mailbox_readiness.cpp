/*
 * Judges a mailbox from its stored record alone, by the one credential column that belongs to its
 * provider. The operator check loads the owner's mailboxes in a read scope and applies the same
 * test until one passes.
 */
#include "vokmar/operators/mailbox_readiness.h"

#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"

namespace vokmar::operators {

namespace {
// An empty stored text counts as missing, just like no value.
bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }
}  // namespace

bool account_ready(const models::SenderAccount& account) {
  const std::string provider = core::text::lower(account.provider);
  if (provider == "gmail") return non_empty(account.gmail_refresh_token_encrypted);
  if (provider == "smtp") return non_empty(account.smtp_password_encrypted);
  return false;
}

bool user_has_authorized_mailbox(const std::string& user_id) {
  return db::read_scope([&](db::Session& s) {
    for (const auto& account : s.select<models::SenderAccount>("WHERE owner_user_id = ?", user_id))
      if (account_ready(account)) return true;
    // Also reached when the operator owns no mailbox at all.
    return false;
  });
}

}  // namespace vokmar::operators
