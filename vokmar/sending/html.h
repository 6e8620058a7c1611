#pragma once
// The HTML and plain-text body builders under the sending package: the very functions of
// core/mail/html.h.

#include "vokmar/core/mail/html.h"

namespace vokmar::sending::html {

using core::mail::build_compose_html;
using core::mail::build_email_html;
using core::mail::build_email_plain;
using core::mail::build_vokmar_footer_html;
using core::mail::build_vokmar_footer_plain;
using core::mail::build_source_disclosure;
using core::mail::text_to_html;

}  // namespace vokmar::sending::html
