#pragma once
// The sender contract under the sending package: the very names of core/mail/base.h.

#include "vokmar/core/mail/base.h"

namespace vokmar::sending::base {

using core::mail::ERR_AUTH_FAILED;
using core::mail::ERR_CONNECT_FAILED;
using core::mail::ERR_RECIPIENT_REJECTED;
using core::mail::ERR_TOKEN_EXPIRED;
using core::mail::ERR_UNKNOWN;
using core::mail::AccountView;
using core::mail::BaseSender;
using core::mail::CredentialUnavailableError;
using core::mail::ReplyDetected;
using core::mail::SendResult;
using core::mail::TestConnectionResult;

}  // namespace vokmar::sending::base
