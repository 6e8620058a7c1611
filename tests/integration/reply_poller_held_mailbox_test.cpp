// The real executable's reply poller while another mailbox's IMAP server holds every call made to
// it (a listener that never answers): the poller still reads the good mailbox (Dovecot) and
// records its answer before the held calls are over. An ordering check: the answer is stored
// while the held server still has the calls' connections and some of them still wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/imap_accounts.h"
#include "tests/integration/installation.h"
#include "tests/support/dovecot.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/tracking/reply_seed_for_tests.h"

namespace vokmar::testing {
namespace {

constexpr const char* PASSWORD = "Dove-Secret-1";
constexpr const char* GOOD = "giulia@studio.example";
// Calls made to the held mailbox: more than its lane runs at once, so that they hold its server
// for several of their deadlines in a row.
constexpr int HELD_CALLS = 6;
// What the log says when the poller's check of the held mailbox fails (the good one's never does).
constexpr const char* HELD_CHECK_FAILED = "smtp.check_replies.imap_error";
// What it says when the good mailbox's answer is recorded.
constexpr const char* REPLY_RECORDED = "reply_poller.event_created";

// Established connections of this machine to 127.0.0.1:`port` (/proc/net/tcp, client side).
int connections_to(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "01") ++n;
  }
  return n;
}

std::int64_t replies_recorded() {
  return db::read_scope([](db::Session& s) {
    return s.scalar<std::int64_t>("SELECT COUNT(*) FROM tracking_event WHERE event_type = 'replied'").value_or(0);
  });
}

TEST(ReplyPollerHeldMailbox, TheGoodMailboxIsReadWhileAnotherServerHoldsItsCalls) {
  TempDir dir("poller-held");
  TestCa ca(dir.path() / "ca");
  Dovecot dovecot(ca.good(), {{GOOD, PASSWORD}});
  SilentListener held;
  Installation inst({{"VOKMAR_TEST_CA_FILE", ca.root().string()},
                     {"ENCRYPTION_KEY", TEST_ENCRYPTION_KEY},
                     {"TRACKING_IMAP_POLL_INTERVAL_SECONDS", "5"}},
                    "vokmar-packaged-dev");
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  inst.sign_in("acct-owner", "owner");

  using namespace tracking::reply_seed;
  in_unit([](db::Session& s) {
    add_campaign(s, "c1", "Per non ricevere altre email risponda OPT-OUT.");
    add_prospect(s, "p-anna", "anna@cliente.example", "c1");
    add_draft(s, "d-anna", "p-anna", "c1");
    add_send(s, {.prospect = "p-anna", .draft = "d-anna", .message_id = "<s-anna@studio.example>",
                 .sent_at = "2025-03-05 09:00:00", .account = "b-good"});
  });
  dovecot.save(GOOD, "From: Anna <anna@cliente.example>\r\nTo: giulia@studio.example\r\nSubject: Re: Proposta\r\n"
                     "In-Reply-To: <s-anna@studio.example>\r\nMessage-ID: <r1@cliente.example>\r\n"
                     "Date: Wed, 5 Mar 2025 10:20:30 +0100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                     "Volentieri, sentiamoci.\r\n");
  // The held mailbox comes first in the poller's order; the good one has no IMAP server yet, so
  // it is not polled.
  models::SenderAccount held_row = imap_account_row("a-held", "held@studio.example", PASSWORD, held.port());
  models::SenderAccount good = imap_account_row("b-good", GOOD, PASSWORD, 0, std::nullopt);
  good.smtp_host = held_row.smtp_host = "127.0.0.1";
  in_unit([&](db::Session& s) { s.insert(held_row); });
  in_unit([&](db::Session& s) { s.insert(good); });

  std::vector<std::future<HttpResult>> calls;
  for (int i = 0; i < HELD_CALLS; ++i)
    calls.push_back(std::async(std::launch::async, [&inst] { return inst.call("GET", "/api/mail/a-held/folders"); }));

  // Once the poller's own check of the held mailbox has failed by its deadline (the calls above are
  // held all that while), the good mailbox can be polled too; its answer is recorded while the
  // held calls go on. Every wait below wakes on the application's output, never on a timer.
  const auto held_checks_failed = [&inst] { return occurrences(inst.app().out(), HELD_CHECK_FAILED); };
  ASSERT_TRUE(inst.app().wait_for_out([](const std::string& out) { return out.find(HELD_CHECK_FAILED) != std::string::npos; },
                                      std::chrono::seconds(60)))
      << inst.app().out();
  good.imap_host = "127.0.0.1";
  good.imap_port = dovecot.port();
  in_unit([&](db::Session& s) { s.update(good); });
  const std::size_t failed_before = held_checks_failed();
  ASSERT_TRUE(inst.app().wait_for_out([](const std::string& out) { return out.find(REPLY_RECORDED) != std::string::npos; },
                                      std::chrono::seconds(60)))
      << inst.app().out();
  const std::size_t failed_when_recorded = held_checks_failed();
  EXPECT_EQ(replies_recorded(), 1);
  // The mailboxes are read side by side: the next cycle (5 s after the failed check's) records the
  // good one's answer before its own check of the held one fails. Read one after the other, the
  // held one, first in order, would have failed once more by then.
  EXPECT_EQ(failed_when_recorded, failed_before) << inst.app().out();
  std::size_t still_waiting = 0;
  for (auto& f : calls)
    if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++still_waiting;
  EXPECT_GT(still_waiting, 0u);
  // The held server still has connections: at least the poller's check of this cycle, which has
  // not failed yet.
  EXPECT_GT(connections_to(held.port()), 0);
  // The held calls end by their deadline, each as the provider's failure.
  for (auto& f : calls) EXPECT_EQ(f.get().status, 502u);
}

}  // namespace
}  // namespace vokmar::testing
