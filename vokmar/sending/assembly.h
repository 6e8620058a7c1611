#pragma once
// The outgoing message of one campaign draft: what is the same for every mail of a run is
// prepared once (signature with its images, attribution footers, the campaign's files); per draft
// the language, tracking id, open pixel, source line, bodies, attachments and Message-ID.

#include <optional>
#include <string>
#include <vector>

#include "vokmar/core/mail/base.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"
#include "vokmar/models/users.h"
#include "vokmar/signatures/service.h"

namespace vokmar::sending {

// Prepared once per run, after the transport has been obtained.
struct RunInputs {
  signatures::ResolvedSignature signature;
  std::string footer_html;  // "" when the attribution footer is off
  std::string footer_text;
  std::string default_language;
  std::vector<core::mail::Attachment> campaign_attachments;
};

// Reads the signature (the campaign's, else the mailbox owner's), the settings and the campaign's
// files. Blocking: call it on the worker pool. Errors propagate.
RunInputs prepare_run_inputs(const models::Campaign& campaign, const models::SenderAccount& account);

struct AssembledMessage {
  std::string target_lang;
  std::string tracking_id;
  std::optional<std::string> pixel_url;  // none in a dry run
  std::string disclosure;
  std::string html_body;
  std::string plain_body;
  std::vector<core::mail::Attachment> attachments;  // the campaign's first, then the draft's
  std::string message_id;
};

// The message of `draft` to `prospect`: a new tracking id and Message-ID (in the mailbox's
// domain), bodies as compose_bodies. Reads the draft's files: call it on the worker pool.
AssembledMessage assemble_message(const models::Draft& draft, const models::Prospect& prospect,
                                  const models::Campaign& campaign, const models::SenderAccount& account,
                                  const RunInputs& inputs, bool mock);

// (Re)builds the two bodies of `message` from the draft's text and HTML (an empty HTML body is
// rendered from the text), keeping its language, pixel and source line. Pure.
void compose_bodies(AssembledMessage& message, const models::Draft& draft, const models::Campaign& campaign,
                    const RunInputs& inputs);

// What the transport's send receives.
core::mail::SendRequest send_request(const AssembledMessage& message, const models::Draft& draft,
                                     const models::Prospect& prospect, const models::SenderAccount& account,
                                     const RunInputs& inputs);

}  // namespace vokmar::sending
