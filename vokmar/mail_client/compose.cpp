#include "vokmar/mail_client/compose.h"

#include <optional>

#include "vokmar/core/mail_client/compose.h"
#include "vokmar/db/engine.h"

namespace vokmar::mail_client {

namespace mc = core::mail_client;

std::string owner_signature_text(const models::SenderAccount& account) {
  const std::optional<models::User> owner =
      db::read_scope([&](db::Session& s) { return s.get<models::User>(*account.owner_user_id); });
  if (!owner) return {};
  return mc::pick_signature(owner->signature_text, owner->default_signature);
}

core::mail::BuiltMessage build_compose_message(const models::SenderAccount& account,
                                               const std::vector<std::string>& to,
                                               const std::vector<std::string>& cc, const std::string& subject,
                                               const std::string& body_text,
                                               const MailMessageDetail* original) {
  core::mail::ClientMessageArgs args;
  args.mailbox = *account.mailbox_email;
  args.display_name = *account.display_name;
  args.to = to;
  args.cc = cc;
  args.subject = mc::compose_subject(
      subject, original ? std::optional<std::string>(original->summary.subject) : std::nullopt);
  if (original) {
    if (std::optional<mc::ThreadHeaders> thread =
            mc::thread_headers(original->message_id, original->references)) {
      args.in_reply_to = std::move(thread->in_reply_to);
      args.references = std::move(thread->references);
    }
  }
  args.body_plain = mc::signed_body(body_text, owner_signature_text(account));
  return core::mail::build_client_message(args);
}

}  // namespace vokmar::mail_client
