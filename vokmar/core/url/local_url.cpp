/*
 * Takes the host out of a URL through urlsplit and hostname, then decides by address range for IP
 * literals and by name suffix for the rest.
 */
#include "vokmar/core/url/local_url.h"

#include <optional>
#include <string>

#include "vokmar/core/text/text.h"
#include "vokmar/core/url/address_scope.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::url {

bool url_is_local(std::string_view url) {
  // Python drops leading C0 controls and blanks before splitting.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  const std::optional<SplitResult> parts = urlsplit(url);
  if (!parts) return true;
  const std::string host(text::strip(hostname(parts->netloc)));
  if (host.empty()) return true;
  if (const std::optional<IpBytes> address = parse_ip(host)) {
    // Checked apart because parse_ip drops the zone, so the address bytes alone would not show
    // that one was given.
    if (host.find('%') != std::string::npos) return true;
    return !(is_globally_reachable(*address) || is_multicast(*address));
  }
  return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
         host.ends_with(".internal");
}

}  // namespace vokmar::core::url
