// The at-most-once bar of campaign sending under crashes: ten campaigns of fifty approved drafts,
// pacing 0, the window always open, the real executable on one data root. Each campaign is
// started or resumed and the server killed (SIGKILL) ten times: two times in three by the test
// after a random number of stored messages, else by the SMTP peer right after it stored a message,
// before or after it answers 250. After each restart the killed run reads "interrupted". Then
// resumes until nothing leaves, and the checks: never two mails to a prospect, every stored
// message has its send record, every "sent" record's message was stored, every draft ends sent
// or held by a record in doubt. Finally the held drafts whose prospect got nothing are dequeued,
// approved again and sent once by one resume; the others are left, and nothing more reaches them.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "tests/integration/send_fixture.h"
#include "tests/support/process_wait.h"
#include "tests/support/sse_client.h"

namespace vokmar::testing {
namespace {

constexpr int CAMPAIGNS = 10;
constexpr int DRAFTS = 50;
constexpr int KILLS = 10;

std::unique_ptr<Installation> start_server(const std::map<std::string, std::optional<std::string>>& env) {
  auto inst = std::make_unique<Installation>(env, "vokmar-packaged-dev");
  EXPECT_TRUE(inst->ready()) << inst->app().out();
  inst->sign_in("acct-owner", "owner");
  return inst;
}

struct Stored {
  std::string recipient;
  std::string message_id;
};

std::vector<Stored> stored_messages(const SmtpPeer& peer) {
  std::vector<Stored> out;
  for (int n = 1;; ++n) {
    std::ifstream in(peer.maildir() / (std::to_string(n) + ".eml"));
    if (!in) break;
    Stored s;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() && !s.recipient.empty()) break;
      if (line.rfind("X-Envelope: ", 0) == 0) {
        const auto at = line.find(" to=");
        s.recipient = line.substr(at + 4, line.find(' ', at + 4) - at - 4);
      } else if (line.size() > 11 && strncasecmp(line.c_str(), "Message-ID:", 11) == 0) {
        s.message_id = line.substr(line.find('<'));
      }
    }
    out.push_back(s);
  }
  return out;
}

std::string prospect_of(const std::string& recipient) { return recipient.substr(0, recipient.find('@')); }

bool in_doubt(const models::SendRecord& r) { return r.status == "failed" && r.error_code.value_or("").empty(); }

// The send records of the campaign, by draft id.
std::vector<models::SendRecord> records_of(const std::string& campaign) {
  return db::read_scope([&](db::Session& s) {
    return s.select<models::SendRecord>("WHERE draft_id LIKE ?", campaign + "-d%");
  });
}

// Resumes and follows each run to its end until one sends nothing (or nothing is left to start).
void resume_until_nothing_leaves(Installation& inst, const std::string& campaign) {
  for (int round = 0; round < 60; ++round) {
    SseClient s(inst.port(), "/api/campaigns/" + campaign + "/send/stream");
    const HttpResult r = inst.call("POST", "/api/campaigns/" + campaign + "/send/resume");
    if (r.status == 400) return;
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string text = s.read_until();
    const auto done = text.find("event: done\r\ndata: ");
    ASSERT_NE(done, std::string::npos) << text;
    const json::value stats = json::parse(text.substr(done + 19, text.find("\r\n", done + 19) - done - 19));
    if (stats.at("sent").as_int64() == 0) return;
  }
  FAIL() << "the resumes of " << campaign << " kept sending";
}

TEST(SendCrashInjection, AtMostOnceAcrossAHundredKills) {
  TempDir work("send-crash");
  const std::filesystem::path kill_file = work.path() / "kill";
  SmtpPeer peer({"--data-delay", "0.05", "--kill-on-store", kill_file.string()});
  TempDir home("send-crash-home");
  auto env = app_env(peer);
  env["XDG_DATA_HOME"] = home.path().string();
  env["SEND_MIN_INTERVAL_SECONDS"] = "0";
  env["SEND_DAILY_CAP"] = "100000";
  env["VOKMAR_SCHEDULER_INTERVAL_SECONDS"] = std::nullopt;
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  auto inst = start_server(env);
  const std::string mailbox = create_mailbox(*inst, "crash@firm.it", peer.port());
  for (int c = 0; c < CAMPAIGNS; ++c) seed_campaign("crash" + std::to_string(c), mailbox, DRAFTS);

  // Which kill left each record in doubt.
  std::map<std::string, std::string> left_by;
  int kills = 0;
  for (int c = 0; c < CAMPAIGNS; ++c) {
    const std::string campaign = "crash" + std::to_string(c);
    for (int k = 0; k < KILLS; ++k) {
      const std::size_t before = peer.stored_count();
      const unsigned draw = rng() % 6;
      std::string how;
      if (draw < 4) {
        how = "test after " + std::to_string(1 + draw % 3) + " stored";
      } else {
        how = draw == 4 ? "smtp before 250" : "smtp after 250";
        std::ofstream(kill_file) << inst->app().pid() << (draw == 4 ? " before" : " after");
      }
      const HttpResult r = inst->call("POST", "/api/campaigns/" + campaign + (k == 0 ? "/send/start" : "/send/resume"));
      ASSERT_EQ(r.status, 200u) << campaign << " kill " << k << ": " << r.body;
      if (draw < 4) {
        const std::size_t wanted = before + 1 + draw % 3;
        ASSERT_TRUE(wait_for_change(peer.maildir(), [&] { return peer.stored_count() >= wanted; },
                                    std::chrono::seconds(30)))
            << campaign << " kill " << k;
        ASSERT_TRUE(inst->app().stop(SIGKILL));
      } else {
        ASSERT_TRUE(inst->app().wait_exit(std::chrono::seconds(30))) << campaign << " kill " << k;
      }
      std::filesystem::remove(kill_file);
      ++kills;
      inst.reset();
      inst = start_server(env);
      const auto runs = runs_of(campaign);
      ASSERT_FALSE(runs.empty());
      ASSERT_EQ(runs.back().status, "interrupted") << campaign << " kill " << k << " (" << how << ")";
      for (const auto& rec : records_of(campaign))
        if (in_doubt(rec) && !left_by.count(rec.id))
          left_by[rec.id] = campaign + " kill " + std::to_string(k) + " (" + how + ")";
    }
    resume_until_nothing_leaves(*inst, campaign);
  }
  EXPECT_EQ(kills, CAMPAIGNS * KILLS);

  const auto stored = stored_messages(peer);
  std::map<std::string, int> per_recipient;
  std::map<std::string, std::string> recipient_of_message;
  for (const auto& s : stored) {
    ++per_recipient[s.recipient];
    recipient_of_message[s.message_id] = s.recipient;
  }
  for (const auto& [rcpt, n] : per_recipient) EXPECT_EQ(n, 1) << rcpt;

  std::vector<std::pair<std::string, std::string>> retry;  // (campaign, draft) held, prospect got nothing
  for (int c = 0; c < CAMPAIGNS; ++c) {
    const std::string campaign = "crash" + std::to_string(c);
    const auto records = records_of(campaign);
    std::map<std::string, std::vector<models::SendRecord>> by_draft;
    for (const auto& rec : records) by_draft[rec.draft_id.get()].push_back(rec);
    for (const auto& rec : records)
      if (rec.status == "sent") {
        EXPECT_TRUE(recipient_of_message.count(rec.message_id)) << "sent but not stored: " << rec.draft_id.get();
      }
    for (const auto& [message_id, rcpt] : recipient_of_message) {
      if (rcpt.rfind(campaign + "-", 0) != 0) continue;
      bool found = false;
      for (const auto& rec : records)
        found = found || (rec.message_id == message_id && rec.prospect_id.get() == prospect_of(rcpt) &&
                          (rec.status == "sent" || in_doubt(rec)));
      EXPECT_TRUE(found) << "stored without its record: " << message_id;
    }
    const auto drafts = db::read_scope([&](db::Session& s) {
      return s.select<models::Draft>("WHERE campaign_id = ?", campaign);
    });
    for (const auto& d : drafts) {
      if (d.review_status == "sent") continue;
      EXPECT_EQ(d.review_status, "approved") << d.id;
      const models::SendRecord* doubt = nullptr;
      for (const auto& rec : by_draft[d.id])
        if (in_doubt(rec) && (!d.reviewed_at || !rec.sent_at || rec.sent_at->instant() >= d.reviewed_at->instant()))
          doubt = &rec;
      ASSERT_NE(doubt, nullptr) << "held without a reason: " << d.id;
      const std::string rcpt = d.prospect_id.get() + "@cliente.example";
      std::cout << "held " << d.id << " (" << (per_recipient.count(rcpt) ? "got one" : "got nothing") << "), left by "
                << left_by[doubt->id] << "\n";
      if (!per_recipient.count(rcpt)) retry.emplace_back(campaign, d.id);
    }
  }

  // The held drafts whose prospect got nothing go back through review and leave once.
  std::set<std::string> retried_campaigns;
  for (const auto& [campaign, draft] : retry) {
    ASSERT_EQ(inst->call("DELETE", "/api/campaigns/" + campaign + "/send/queue/" + draft).status, 204u);
    const HttpResult approved = inst->call("POST", "/api/drafts/" + draft + "/approve", "{}");
    ASSERT_EQ(approved.status, 200u) << approved.body;
    retried_campaigns.insert(campaign);
  }
  for (const auto& campaign : retried_campaigns) {
    SseClient s(inst->port(), "/api/campaigns/" + campaign + "/send/stream");
    ASSERT_EQ(inst->call("POST", "/api/campaigns/" + campaign + "/send/resume").status, 200u);
    s.read_until();
  }
  std::map<std::string, int> after;
  for (const auto& s : stored_messages(peer)) ++after[s.recipient];
  for (const auto& [rcpt, n] : after) EXPECT_EQ(n, 1) << rcpt;
  for (const auto& [campaign, draft] : retry) {
    const auto d = db::read_scope([&](db::Session& s) { return s.get<models::Draft>(draft); });
    EXPECT_EQ(d->review_status, "sent") << draft;
    EXPECT_EQ(after[d->prospect_id.get() + "@cliente.example"], 1) << draft;
  }
  std::cout << "kills " << kills << ", stored " << stored.size() << ", retried " << retry.size() << "\n";
}

}  // namespace
}  // namespace vokmar::testing
