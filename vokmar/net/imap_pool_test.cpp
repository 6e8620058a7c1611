#include "vokmar/net/imap_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/silent_listener.h"
#include "vokmar/net/imap_client.h"

namespace vokmar::net {
namespace {

using namespace std::chrono_literals;

// Generous: a bound for a hang, never a measure of speed.
constexpr auto kHang = 60s;

// A lane whose calls are all held up lets another lane's calls through at once, and runs its own
// waiting call only when one of its running calls ends.
TEST(ImapPool, AHeldLaneHoldsUpOnlyItsOwnCalls) {
  std::vector<std::shared_ptr<std::promise<void>>> release;
  std::vector<std::future<void>> started;
  for (std::size_t i = 0; i < IMAP_LANE_WIDTH; ++i) {
    auto go = std::make_shared<std::promise<void>>();
    auto begun = std::make_shared<std::promise<void>>();
    started.push_back(begun->get_future());
    release.push_back(go);
    post_imap("held", ImapJob([go, begun] {
                begun->set_value();
                go->get_future().wait();
              }));
  }
  for (auto& s : started) ASSERT_EQ(s.wait_for(kHang), std::future_status::ready);
  std::atomic<bool> third_ran{false};
  std::promise<void> third_done;
  post_imap("held", ImapJob([&] {
              third_ran = true;
              third_done.set_value();
            }));
  // Other lanes, many of them, all run while the held lane waits.
  std::vector<std::future<bool>> others;
  for (int i = 0; i < 8; ++i) {
    auto p = std::make_shared<std::promise<bool>>();
    others.push_back(p->get_future());
    post_imap("other-" + std::to_string(i), ImapJob([p] { p->set_value(on_imap_pool()); }));
  }
  for (auto& o : others) {
    ASSERT_EQ(o.wait_for(kHang), std::future_status::ready);
    EXPECT_TRUE(o.get());
  }
  EXPECT_FALSE(third_ran);
  release[0]->set_value();
  ASSERT_EQ(third_done.get_future().wait_for(kHang), std::future_status::ready);
  for (std::size_t i = 1; i < release.size(); ++i) release[i]->set_value();
}

TEST(ImapPool, JobsCarryTheirDeadlineAndErrorsStayInside) {
  EXPECT_FALSE(current_imap_deadline());
  EXPECT_FALSE(on_imap_pool());
  const auto before = std::chrono::steady_clock::now();
  post_imap("errors", ImapJob([] { throw std::runtime_error("lost"); }));
  std::promise<std::optional<std::chrono::steady_clock::time_point>> seen;
  post_imap("errors", ImapJob([&] { seen.set_value(current_imap_deadline()); }));
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(kHang), std::future_status::ready);
  const auto deadline = f.get();
  ASSERT_TRUE(deadline);
  EXPECT_GE(*deadline, before + IMAP_OPERATION_BUDGET);
  EXPECT_LE(*deadline, std::chrono::steady_clock::now() + IMAP_OPERATION_BUDGET);
  std::promise<std::optional<std::chrono::steady_clock::time_point>> unbounded;
  post_imap("errors", ImapJob([&] { unbounded.set_value(current_imap_deadline()); }), std::nullopt);
  auto g = unbounded.get_future();
  ASSERT_EQ(g.wait_for(kHang), std::future_status::ready);
  EXPECT_FALSE(g.get());
}

// A client opened for a job ends by the job's deadline, however long its steps may take: here a
// server that never greets, with a step timeout far beyond the test's patience.
TEST(ImapPool, AClientEndsByItsDeadline) {
  testing::SilentListener silent;
  MailEndpoint endpoint;
  endpoint.host = "127.0.0.1";
  endpoint.port = silent.port();
  endpoint.implicit_tls = true;
  endpoint.timeout = std::chrono::hours(1);
  endpoint.trust = default_mail_trust();
  endpoint.deadline = std::chrono::steady_clock::now() + 200ms;
  auto outcome = std::async(std::launch::async, [&] {
    try {
      ImapClient::connect(endpoint);
    } catch (const ImapNetworkError&) {
      return true;
    }
    return false;
  });
  ASSERT_EQ(outcome.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(outcome.get());
}

}  // namespace
}  // namespace vokmar::net
