#include "vokmar/core/mail/received_html.h"

#include "vokmar/core/mail/sanitize.h"

namespace vokmar::core::mail {

// For now the operator's allow-list; the rules for received mail replace it.
std::string sanitize_received_html(std::string_view raw) { return sanitize_signature_html(raw); }

}  // namespace vokmar::core::mail
