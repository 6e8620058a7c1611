/*
 * Turns a campaign, a draft and a prospect into a request for the mail transport. The inputs
 * common to a run are gathered first; each draft then gets its own message, and send_request
 * finally brings the message, its addressees and the signature images together. Within a message
 * the order matters, because the bodies embed the language, pixel address and source line decided
 * before them. The run inputs are only read after they have been prepared.
 */
#include "vokmar/sending/assembly.h"

#include <utility>

#include "vokmar/attachments/store.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/language/languages.h"
#include "vokmar/core/mail/html.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/tracking/pixel.h"

namespace vokmar::sending {

RunInputs prepare_run_inputs(const models::Campaign& campaign, const models::SenderAccount& account) {
  RunInputs inputs;
  inputs.signature = signatures::resolve_signature_for_send(campaign.signature_html, *campaign.signature_block,
                                                            *account.owner_user_id);
  const Settings& settings = get_settings();
  if (settings.brand_footer_enabled) {
    inputs.footer_html = core::mail::build_vokmar_footer_html(settings.vokmar_waitlist_url);
    inputs.footer_text = core::mail::build_vokmar_footer_plain(settings.vokmar_waitlist_url);
  }
  inputs.default_language = settings.default_email_language;
  inputs.campaign_attachments = attachments::load_campaign_as_sender_attachments(campaign.id);
  return inputs;
}

void compose_bodies(AssembledMessage& message, const models::Draft& draft, const models::Campaign& campaign,
                    const RunInputs& inputs) {
  // Both optionals are views into message and draft, which outlive this call; no text is copied to
  // make them.
  std::optional<std::string_view> pixel;
  if (message.pixel_url) pixel = *message.pixel_url;
  std::optional<std::string_view> body_html;
  if (!draft.body_html.empty()) body_html = draft.body_html;
  message.html_body =
      core::mail::build_email_html(*draft.body, inputs.signature.html, *campaign.opt_out_text, pixel,
                                   message.target_lang, body_html, inputs.footer_html, message.disclosure);
  message.plain_body = core::mail::build_email_plain(*draft.body, inputs.signature.text, *campaign.opt_out_text,
                                                     inputs.footer_text, message.disclosure);
}

AssembledMessage assemble_message(const models::Draft& draft, const models::Prospect& prospect,
                                  const models::Campaign& campaign, const models::SenderAccount& account,
                                  const RunInputs& inputs, bool mock) {
  AssembledMessage m;
  core::language::ProspectView who{prospect.email_language_override, prospect.detected_language,
                                   prospect.detected_language_confidence};
  core::language::CampaignView where{campaign.default_email_language};
  // The language comes first because the source line is written in it and the HTML body receives
  // it.
  m.target_lang = core::language::resolve_email_language(who, where, inputs.default_language).lang;
  m.tracking_id = tracking::new_tracking_id();
  // A dry run still gets a tracking id, but with no pixel address the HTML builder is handed no
  // pixel.
  if (!mock) m.pixel_url = tracking::pixel_url(m.tracking_id);
  m.disclosure = core::mail::build_source_disclosure(prospect.source_url, m.target_lang);
  // Reads the language, pixel and disclosure out of m, so it must follow the lines that set them.
  compose_bodies(m, draft, campaign, inputs);
  m.attachments = inputs.campaign_attachments;
  // The campaign's files are copied, as inputs serves the next draft too; the draft's own are
  // moved in behind them.
  for (auto& file : attachments::load_as_sender_attachments(draft.id)) m.attachments.push_back(std::move(file));
  m.message_id = core::mail::make_message_id(*account.mailbox_email);
  return m;
}

core::mail::SendRequest send_request(const AssembledMessage& message, const models::Draft& draft,
                                     const models::Prospect& prospect, const models::SenderAccount& account,
                                     const RunInputs& inputs) {
  core::mail::SendRequest r;
  r.mailbox = *account.mailbox_email;
  r.to_email = *prospect.email;
  r.subject = *draft.subject;
  r.body_html = message.html_body;
  r.body_plain = message.plain_body;
  // The images come from inputs, not from the message, so pass the same inputs the bodies were
  // composed with.
  r.inline_images = inputs.signature.inline_images;
  r.attachments = message.attachments;
  r.message_id_header = message.message_id;
  r.lang = message.target_lang;
  r.list_unsubscribe = true;
  return r;
}

}  // namespace vokmar::sending
