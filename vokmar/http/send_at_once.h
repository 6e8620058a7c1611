#pragma once
// Writes what a socket takes at once, without waiting for room.
//
// A large answer costs its sender mostly the kernel's work of copying it and handing it to the
// other end. Done on a worker thread, that cost stays off the event loop; whatever the socket
// could not take goes out afterwards through the loop's own asynchronous write.

#include <cstddef>
#include <string_view>

namespace vokmar::http {

// Sends `head` then `body` on the socket `fd` until everything is sent, the socket has no more
// room, or an error occurs (the write that follows then meets it again). Never blocks and never
// raises SIGPIPE. Returns the bytes sent, counting from the start of `head`.
std::size_t send_at_once(int fd, std::string_view head, std::string_view body);

}  // namespace vokmar::http
