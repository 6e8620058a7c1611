// The real executable's reply poller beside a mailbox whose IMAP server trickles its answers (one
// byte every two seconds, so that no step's timeout ever ends the call) or answers nothing at all:
// the Dovecot mailbox beside it keeps being read at its interval, and SIGTERM ends the process
// within 10 s, the held check left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "tests/integration/imap_accounts.h"
#include "tests/integration/installation.h"
#include "tests/support/child_process.h"
#include "tests/support/dovecot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/tracking/reply_seed_for_tests.h"

namespace vokmar::testing {
namespace {

constexpr const char* PASSWORD = "Dove-Secret-1";
constexpr const char* GOOD = "giulia@studio.example";
constexpr const char* REPLY_RECORDED = "reply_poller.event_created";

std::string answer(const std::string& who) {
  return "From: " + who + " <" + who + "@cliente.example>\r\nTo: giulia@studio.example\r\nSubject: Re: Proposta\r\n"
         "In-Reply-To: <s-" + who + "@studio.example>\r\nMessage-ID: <r-" + who + "@cliente.example>\r\n"
         "Date: Wed, 5 Mar 2025 10:20:30 +0100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nVolentieri.\r\n";
}

TEST(ReplyPollerSlowServer, TheOtherMailboxKeepsItsPaceAndShutdownIsBounded) {
  for (const char* mode : {"TRICKLE", "STALL"}) {
    SCOPED_TRACE(mode);
    TempDir dir("poller-trickle");
    TestCa ca(dir.path() / "ca");
    Dovecot dovecot(ca.good(), {{GOOD, PASSWORD}});
    // The slow server takes the login, then holds the mailbox's EXAMINE.
    const auto scenario = dir.path() / "slow.json";
    std::ofstream(scenario) << boost::json::serialize(
        boost::json::object{{"replies", boost::json::object{{"EXAMINE", mode}}}, {"trickle_seconds", 2}});
    const std::uint16_t slow_port = free_port();
    const TestLeaf leaf = ca.good();
    ChildProcess slow({python3(), (support_dir() / "imap_fake.py").string(), std::to_string(slow_port),
                       leaf.chain.string(), leaf.key.string(), scenario.string()},
                      dir.path() / "slow.log", "listening");
    Installation inst({{"VOKMAR_TEST_CA_FILE", ca.root().string()},
                       {"ENCRYPTION_KEY", TEST_ENCRYPTION_KEY},
                       {"TRACKING_IMAP_POLL_INTERVAL_SECONDS", "3"}},
                      "vokmar-packaged-dev");
    ASSERT_TRUE(inst.ready()) << inst.app().out();

    using namespace tracking::reply_seed;
    in_unit([](db::Session& s) {
      add_campaign(s, "c1", "Per non ricevere altre email risponda OPT-OUT.");
      for (const char* who : {"anna", "bruno"}) {
        add_prospect(s, std::string("p-") + who, std::string(who) + "@cliente.example", "c1");
        add_draft(s, std::string("d-") + who, std::string("p-") + who, "c1");
        add_send(s, {.prospect = std::string("p-") + who, .draft = std::string("d-") + who,
                     .message_id = std::string("<s-") + who + "@studio.example>", .sent_at = "2025-03-05 09:00:00",
                     .account = "b-good"});
      }
    });
    dovecot.save(GOOD, answer("anna"));
    // The slow mailbox comes first in the poller's order.
    models::SenderAccount slow_row = imap_account_row("a-slow", "slow@studio.example", PASSWORD, slow_port);
    models::SenderAccount good = imap_account_row("b-good", GOOD, PASSWORD, dovecot.port());
    slow_row.smtp_host = good.smtp_host = "127.0.0.1";
    in_unit([&](db::Session& s) { s.insert(slow_row); });
    in_unit([&](db::Session& s) { s.insert(good); });

    const auto recorded = [](std::size_t n) {
      return [n](const std::string& out) { return occurrences(out, REPLY_RECORDED) >= n; };
    };
    ASSERT_TRUE(inst.app().wait_for_out(recorded(1), std::chrono::seconds(30))) << inst.app().out();
    // A second answer, while the slow server still holds its check: read at the next cycles.
    ASSERT_TRUE(slow.wait_for("EXAMINE"));
    dovecot.save(GOOD, answer("bruno"));
    ASSERT_TRUE(inst.app().wait_for_out(recorded(2), std::chrono::seconds(30))) << inst.app().out();
    EXPECT_EQ(occurrences(slow.output(), "LOGIN"), 1u) << "the held mailbox is not checked again meanwhile";

    const auto started = std::chrono::steady_clock::now();
    inst.app().stop(SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << inst.app().out();
    EXPECT_NE(inst.app().out().find("api.shutdown.runs_abandoned"), std::string::npos) << inst.app().out();
  }
}

}  // namespace
}  // namespace vokmar::testing
