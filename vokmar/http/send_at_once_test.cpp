/*
 * Runs send_at_once over a local socket pair with small buffers, comparing the returned count with
 * what the other end reads: for a send that fits, one that overfills the socket, and one whose
 * peer has closed.
 */
#include "vokmar/http/send_at_once.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace vokmar::http {
namespace {

struct SocketPair {
  int ends[2] = {-1, -1};
  SocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) ADD_FAILURE() << "socketpair failed";
    // Small buffers make sure the 1 MiB body below cannot fit in one go.
    const int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~SocketPair() {
    for (int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  // Everything the other end can read without waiting.
  std::string drain() {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(ends[1], buf, sizeof buf, MSG_DONTWAIT);
      // Zero means the other end closed, negative that nothing is waiting; both end the read.
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Repeats every 23 bytes, so a lost or doubled stretch shows up unless its length is a multiple
  // of 23.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(SendAtOnce, SendsHeadThenBodyWhenThereIsRoom) {
  SocketPair pair;
  EXPECT_EQ(send_at_once(pair.ends[0], "HEAD|", "body"), 9u);
  EXPECT_EQ(pair.drain(), "HEAD|body");
  EXPECT_EQ(send_at_once(pair.ends[0], "only head", ""), 9u);
  EXPECT_EQ(pair.drain(), "only head");
}

// More than the socket takes: it returns at once with what went out, and sending on from that
// count (as the server's own write does) delivers every byte once, in order.
TEST(SendAtOnce, StopsWithoutWaitingWhenTheSocketIsFull) {
  SocketPair pair;
  const std::string head = pattern(3000);
  const std::string body = pattern(1 << 20);
  const std::size_t sent = send_at_once(pair.ends[0], head, body);
  ASSERT_GT(sent, 0u);
  ASSERT_LT(sent, head.size() + body.size());
  const std::string whole = head + body;
  std::string received = pair.drain();
  std::size_t done = sent;
  while (done < whole.size()) {
    // The head is already part of `whole`, so it is passed empty and the count is relative to
    // `done`. Draining after each send makes the room the next one needs.
    const std::size_t n = send_at_once(pair.ends[0], "", std::string_view(whole).substr(done));
    done += n;
    received += pair.drain();
  }
  EXPECT_EQ(received.size(), whole.size());
  EXPECT_TRUE(received == whole);
}

TEST(SendAtOnce, APeerThatIsGoneGivesNothingSentAndNoSignal) {
  SocketPair pair;
  ::close(pair.ends[1]);
  // Keeps the destructor from closing this number a second time.
  pair.ends[1] = -1;
  EXPECT_EQ(send_at_once(pair.ends[0], "HTTP/1.1 200 OK\r\n\r\n", pattern(100000)), 0u);
}

}  // namespace
}  // namespace vokmar::http
