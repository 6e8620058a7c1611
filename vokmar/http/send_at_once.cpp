/*
 * Offers head and body to the kernel in one gather write, and after a partial send rebuilds the
 * pieces from the running count.
 */
#include "vokmar/http/send_at_once.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace vokmar::http {

std::size_t send_at_once(int fd, std::string_view head, std::string_view body) {
  const std::size_t total = head.size() + body.size();
  std::size_t sent = 0;
  while (sent < total) {
    iovec pieces[2];
    int count = 0;
    if (sent < head.size()) {
      pieces[count++] = {const_cast<char*>(head.data() + sent), head.size() - sent};
      if (!body.empty()) pieces[count++] = {const_cast<char*>(body.data()), body.size()};
    } else {
      // The head is out: with a 5-byte head and 7 bytes sent, the body resumes at offset 2.
      const std::size_t from = sent - head.size();
      pieces[count++] = {const_cast<char*>(body.data() + from), body.size() - from};
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    // MSG_DONTWAIT holds for this call alone, whatever mode the descriptor is in.
    const ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      // Interrupted before any byte went out, so the same pieces are tried again.
      if (errno == EINTR) continue;
      break;  // no room (EAGAIN) or an error: the caller's write goes on from here
    }
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

}  // namespace vokmar::http
