#pragma once
// The mail API's reading pane and commands, on the mail router: one opened message (from the
// mailbox through the mail service, or from one of the two history folders), one attachment's
// download, and the bulk actions on selected messages.
//
// Every HTML body answered has been through the received-mail cleaner: the UI shares the API's
// origin, so a stranger's markup must not run there. An attachment is served under a safe name,
// as its own type only when that is a plain "type/subtype", and never sniffed by the browser.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "vokmar/core/mail_client/dto.h"
#include "vokmar/http/router.h"
#include "vokmar/mail_client/mail_driver.h"
#include "vokmar/mail_client/routes.h"

namespace vokmar::mail_client {

inline constexpr const char* MSG_NO_MESSAGE_SELECTED = "Nessun messaggio selezionato";

// The body of a bulk action on messages of one folder.
struct MailActionsRequest {
  std::string op;
  std::string folder;
  std::vector<std::string> uids;
  std::optional<std::string> dest_folder;
};
BOOST_DESCRIBE_STRUCT(MailActionsRequest, (), (op, folder, uids, dest_folder))

// The record of a message read through a driver: its summary matched to the address book, its
// HTML body cleaned for showing. Blocking (reads the database): call it on the worker pool.
core::mail_client::DetailDTO detail_dto(const MailMessageDetail& detail);

// The history folders' record of a message with its HTML body cleaned for showing.
core::mail_client::DetailDTO shown_detail(core::mail_client::DetailDTO detail);

// The download answer of an attachment: its bytes, the served type, the Content-Disposition
// of its safe name and `X-Content-Type-Options: nosniff`.
http::Response attachment_response(AttachmentContent attachment);

// GET /{account_id}/message, GET /{account_id}/attachment, POST /{account_id}/actions.
void add_message_routes(http::Router& r);

}  // namespace vokmar::mail_client
