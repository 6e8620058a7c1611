#pragma once
// The process entry: prepares the process, builds the application and serves it on 127.0.0.1
// until SIGINT or SIGTERM. Returns the exit status: 0 after a clean stop, 1 when the process ends
// before serving (bad VOKMAR_PORT, data root not seeded, application not built) or cannot listen,
// 3 when the start-up sequence fails.

#include <optional>
#include <string_view>

namespace vokmar::app {

int app_main();

// VOKMAR_PORT as an integer: surrounding white space, a sign and "_" between digits are
// accepted as in a base-10 integer literal; none for anything else or a value outside 0..65535.
std::optional<unsigned short> parse_port(std::string_view text);

}  // namespace vokmar::app
