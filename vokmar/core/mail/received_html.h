#pragma once
// Cleaning of HTML from received mail before the mail client shows it: the UI is served from the
// origin of the API, so whatever script or remote content a stranger's mail carries must not
// reach the page.

#include <string>
#include <string_view>

namespace vokmar::core::mail {

// The markup of a received mail's HTML body that is safe to show in the mail client.
std::string sanitize_received_html(std::string_view raw);

}  // namespace vokmar::core::mail
