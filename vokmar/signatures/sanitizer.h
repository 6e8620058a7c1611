#pragma once
// Cleaning of a formatted (HTML) signature before it is stored: the mail core's cleaner, which
// also cleans rich mail bodies.

#include "vokmar/core/mail/sanitize.h"

namespace vokmar::signatures {

using core::mail::sanitize_signature_html;

}  // namespace vokmar::signatures
