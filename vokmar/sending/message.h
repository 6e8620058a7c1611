#pragma once
// The MIME message builder under the sending package: the very names of core/mail/message.h.

#include "vokmar/core/mail/message.h"

namespace vokmar::sending::message {

using core::mail::UNSUBSCRIBE_SUBJECT;
using core::mail::Attachment;
using core::mail::InlineImage;
using core::mail::build_mime_message;
using core::mail::is_unsubscribe_subject;

}  // namespace vokmar::sending::message
