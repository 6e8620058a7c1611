#pragma once
// Whether a recipient outside this machine could reach an address: judged on its host alone,
// answering "local" whenever in doubt.

#include <string_view>

namespace vokmar::core::url {

// True when the URL cannot be reached from outside this machine: it does not split (an
// unbalanced or invalid bracketed host), has no host (no scheme, empty text), names an IP
// literal that is not globally reachable (multicast counts as reachable) or one with an IPv6
// zone, or names "localhost" or a host under ".localhost", ".local" or ".internal". Every other
// name is public; nothing is resolved. IPv4 literals count only in full dotted-quad form.
bool url_is_local(std::string_view url);

}  // namespace vokmar::core::url
