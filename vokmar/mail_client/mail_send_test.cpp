// What of a send needs no mail server: the bytes of the Sent copy, the copy's budget
// against an IMAP server that never greets, and a cancellation of the waiting request.
#include "vokmar/mail_client/mail_send.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/silent_listener.h"
#include "vokmar/core/cancellation.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::mail_client {
namespace {

// The mail has no blind copies of its own, so a Bcc line found in any bytes below was put there by
// sent_copy_bytes.
core::mail::BuiltMessage message() {
  core::mail::ClientMessageArgs args;
  args.mailbox = "a@firm.it";
  args.to = {"x@y.it"};
  args.subject = "S";
  args.body_plain = "Ciao";
  return core::mail::build_client_message(args);
}

TEST(MailSendTest, SentCopyBytes) {
  const core::mail::BuiltMessage msg = message();
  // Taken before the first call, so that a change made to msg by any case shows in the comparison
  // that opens the loop body.
  const std::string original = msg.serialize();
  struct Case {
    const char* name;
    std::vector<std::string> bcc;
    std::optional<std::string> want_bcc;
  };
  const Case cases[] = {
      {"no blind copies: the message as delivered", {}, std::nullopt},
      {"one", {"c@d.it"}, "c@d.it"},
      {"several, repeated", {"c@d.it", "e@f.it", "c@d.it"}, "c@d.it, e@f.it, c@d.it"},
  };
  for (const Case& c : cases) {
    const std::string bytes = send_internal::sent_copy_bytes(msg, c.bcc);
    EXPECT_EQ(msg.serialize(), original) << c.name;  // never changed
    // The two extra characters keep the line end of the last header, so the head can be compared
    // with a whole header line.
    const std::string head = bytes.substr(0, bytes.find("\r\n\r\n") + 2);
    if (!c.want_bcc) {
      // An empty list must add nothing at all, not even a Bcc header without addresses.
      EXPECT_EQ(bytes, original) << c.name;
      continue;
    }
    // After every header of the message, the content headers included.
    EXPECT_TRUE(head.ends_with("MIME-Version: 1.0\r\nBcc: " + *c.want_bcc + "\r\n")) << c.name << "\n"
                                                                                     << head;
    EXPECT_EQ(bytes.substr(bytes.find("\r\n\r\n")), original.substr(original.find("\r\n\r\n"))) << c.name;
  }
}

// A mailbox whose IMAP server is the loopback listener on the given port. No SMTP host is set,
// since the test calls copy_to_sent directly and delivers nothing.
models::SenderAccount silent_mailbox(std::uint16_t port) {
  models::SenderAccount a;
  a.id = "mb-silent";
  a.owner_user_id = "op";
  a.mailbox_email = "a@firm.it";
  a.display_name = "A";
  a.smtp_username = "a@firm.it";
  a.smtp_password_encrypted = "not-used";
  a.imap_host = "127.0.0.1";
  a.imap_port = port;
  return a;
}

TEST(MailSendTest, CopyWithinItsBudgetAndCancelled) {
  struct Case {
    const char* name;
    bool cancel;
  };
  for (const Case c : {Case{"budget runs out", false}, Case{"request cancelled", true}}) {
    testing::LogCapture capture;
    auto silent = std::make_unique<testing::SilentListener>();
    boost::asio::io_context loop;
    boost::asio::cancellation_signal signal;
    std::exception_ptr error;
    // Tells a completion without an error from a completion that never came: in both cases error
    // is null.
    bool returned = false;
    // The message, the account and the blind copies are named objects because copy_to_sent takes
    // them by reference and runs only inside loop.run(); temporaries would be gone by then.
    const core::mail::BuiltMessage msg = message();
    const models::SenderAccount account = silent_mailbox(silent->port());
    const std::vector<std::string> bcc = {"c@d.it"};
    boost::asio::co_spawn(
        loop,
        send_internal::copy_to_sent(account, msg, bcc, std::chrono::milliseconds(c.cancel ? 60000 : 200)),
        boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
          error = e;
          returned = true;
          // The append is still waiting on its server: closing the server ends it.
          silent.reset();
        }));
    // Queued behind the coroutine's start, so the signal fires inside loop.run(). Emitted directly
    // here, it would come before the coroutine had run at all. The 60-second budget of this case
    // keeps the timeout from ending the wait first.
    if (c.cancel) boost::asio::post(loop, [&] { signal.emit(boost::asio::cancellation_type::terminal); });
    loop.run();  // returns once the abandoned append has reported back
    ASSERT_TRUE(returned) << c.name;
    EXPECT_EQ(core::is_cancellation(error), c.cancel) << c.name;
    if (!c.cancel) {
      EXPECT_FALSE(error) << c.name;
      // Exactly one event: the timeout is logged and not thrown, and the append that fails later,
      // when the listener closes, adds none.
      EXPECT_EQ(capture.names(), std::vector<std::string>{"mail.send.sent_copy_timeout"}) << c.name;
    } else {
      EXPECT_TRUE(capture.names().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace vokmar::mail_client
