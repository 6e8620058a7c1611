/*
 * Builds the outward JSON of one mailbox row by assigning the members one after another, which
 * fixes their order in the output. The small helpers turn an empty optional into an explicit null,
 * so a member is present even when its column is not set.
 */
#include "vokmar/mailboxes/view.h"

#include "vokmar/core/time.h"
#include "vokmar/mailboxes/service.h"

namespace vokmar::mailboxes {

namespace json = boost::json;

namespace {

template <class T>
json::value or_null(const std::optional<T>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

// An empty stored text counts as nothing stored, just like null.
bool non_empty(const OptText& v) { return v && !v->empty(); }

json::value instant(const std::optional<core::DateTime>& v) {
  return v ? json::value(core::isoformat(core::ensure_utc(*v))) : json::value(nullptr);
}

}  // namespace

json::object mailbox_view(const models::SenderAccount& row) {
  json::object o;
  o["id"] = row.id;
  o["owner_user_id"] = row.owner_user_id.get();
  o["mailbox_email"] = row.mailbox_email.get();
  o["display_name"] = row.display_name.get();
  o["provider"] = row.provider;
  o["daily_cap_override"] = or_null(row.daily_cap_override);
  o["created_at"] = core::isoformat(core::ensure_utc(row.created_at));
  o["smtp_host"] = or_null(row.smtp_host);
  o["smtp_port"] = or_null(row.smtp_port);
  // Rows with a null flag show TLS on and SSL off; a stored false stays false.
  o["smtp_use_tls"] = row.smtp_use_tls.value_or(true);
  o["smtp_use_ssl"] = row.smtp_use_ssl.value_or(false);
  o["smtp_username"] = or_null(row.smtp_username);
  o["smtp_password"] = non_empty(row.smtp_password_encrypted) ? json::value(MASK) : json::value(nullptr);
  o["imap_host"] = or_null(row.imap_host);
  o["imap_port"] = or_null(row.imap_port);
  // The comparison is case-sensitive: "Gmail" gives false even with a token, and so does a token
  // on an "smtp" row.
  o["oauth_authorized"] = row.provider == "gmail" && non_empty(row.gmail_refresh_token_encrypted);
  o["last_test_at"] = instant(row.last_test_at);
  o["last_test_success"] = or_null(row.last_test_success);
  o["last_test_error"] = or_null(row.last_test_error);
  return o;
}

}  // namespace vokmar::mailboxes
