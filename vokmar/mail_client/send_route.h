#pragma once
// POST /{account_id}/send of the mail API: a new mail or a reply from one mailbox.

#include "vokmar/http/router.h"

namespace vokmar::mail_client {

void add_send_route(http::Router& router);

}  // namespace vokmar::mail_client
