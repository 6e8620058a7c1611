#pragma once
// The address at which this process's own server answers: the loopback host and the port the
// server listens on, known once it listens. The tracking addresses default to it.

#include <string>

#include "vokmar/config/settings.h"

namespace vokmar {

// The port the server is listening on, told by the entry once the socket listens.
void set_listening_port(unsigned short port);
// That port; 8000 (the server's default) before it is known.
unsigned short listening_port();

// "http://127.0.0.1:" and listening_port().
std::string local_server_url();

// The base of the tracking addresses: the `tracking_base_url` setting as set, or, when it is
// empty (its default) or only slashes, the local server itself.
std::string effective_tracking_base_url(const Settings& settings);

}  // namespace vokmar
