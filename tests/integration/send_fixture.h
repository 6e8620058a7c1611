/*
 * Builds the surroundings a send test needs before it can start a run. An SmtpPeer comes first,
 * because app_env and create_mailbox take its CA file and port. The server is then started with
 * that environment, create_mailbox registers the peer as a sender account over HTTP, and
 * seed_campaign writes campaigns that point at the returned mailbox id straight into the database.
 * The tests judge a run from three sides: HTTP answers through detail and body_of, run records
 * through runs_of, and the numbered mail files the peer leaves.
 */
#pragma once
// What the send API's integration tests share: an SMTP peer with AUTH over STARTTLS under a test
// CA, the executable's environment (pacing, an always-open window), a mailbox registered through
// the API, and campaigns of approved drafts seeded in the database.

#include <boost/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/installation.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {

namespace json = boost::json;

inline constexpr const char* KEY_TEXT = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";
// These two go both to the peer's --auth argument and into the mailbox that create_mailbox
// registers, so the login succeeds only while both sides read the same constants.
inline constexpr const char* SMTP_USER = "mario";
inline constexpr const char* SMTP_PASSWORD = "Giusta-Password-1";

// Member order matters: ca_ is built from dir_'s path, and process_, declared last, is destroyed
// first, so the directory outlives the process that writes into it.
class SmtpPeer {
 public:
  explicit SmtpPeer(std::vector<std::string> extra = {}) : dir_("send-peer"), ca_(dir_.path() / "ca") {
    port_ = free_port();
    std::vector<std::string> argv{python3(), (support_dir() / "smtp_server.py").string(), std::to_string(port_),
                                  maildir().string(), "--auth", std::string(SMTP_USER) + ":" + SMTP_PASSWORD,
                                  "--starttls", ca_.good().chain.string(), ca_.good().key.string()};
    // Extra options go after the fixed ones, so a test can add a delay or a kill trigger without
    // restating the rest.
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(argv, dir_.path() / "smtp.log", "listening");
  }
  std::uint16_t port() const { return port_; }
  std::filesystem::path maildir() const { return dir_.path() / "mail"; }
  std::filesystem::path ca_file() const { return ca_.root(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Counts by probing 1.eml, 2.eml and so on, and stops at the first number missing: with 1.eml
  // and 2.eml present it returns 2. It relies on the peer numbering its files from 1 without gaps.
  std::size_t stored_count() const {
    std::size_t n = 0;
    while (std::filesystem::exists(maildir() / (std::to_string(n + 1) + ".eml"))) ++n;
    return n;
  }
  // Messages stored per recipient address.
  std::map<std::string, int> per_recipient() const {
    std::map<std::string, int> out;
    for (int n = 1;; ++n) {
      std::ifstream in(maildir() / (std::to_string(n) + ".eml"));
      if (!in) break;
      std::string first;
      std::getline(in, first);
      // The address runs from after " to=" to the next space. With " to=" at 20 and the next space
      // at 40, it takes 16 characters from position 24. If no space follows, the length is huge
      // and substr cuts it at the end of the line.
      const auto at = first.find(" to=");
      const auto end = first.find(' ', at + 4);
      ++out[first.substr(at + 4, end - at - 4)];
    }
    return out;
  }

 private:
  TempDir dir_;
  TestCa ca_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// Returns a fresh map, so a test may change entries before starting its server. One second between
// mails with no jitter leaves a predictable gap in which a test can stop, delete or kill.
inline std::map<std::string, std::optional<std::string>> app_env(const SmtpPeer& peer) {
  return {{"ENCRYPTION_KEY", KEY_TEXT},
          {"VOKMAR_TEST_CA_FILE", peer.ca_file().string()},
          {"SEND_MIN_INTERVAL_SECONDS", "1"},
          {"SEND_JITTER_SECONDS", "0"},
          {"SEND_DAYS", "0,1,2,3,4,5,6"},
          {"SEND_WINDOW_START", "00:00"},
          {"SEND_WINDOW_END", "23:59"},
          {"TRACKING_BASE_URL", "https://t.example/"},
          {"VOKMAR_STREAM_PING_SECONDS", "0.3"},
          {"VOKMAR_SCHEDULER_INTERVAL_SECONDS", "0.3"}};
}

// Throws when the body is not JSON or has no "detail", so it suits refusals only.
inline std::string detail(const HttpResult& r) { return json::value_to<std::string>(json::parse(r.body).at("detail")); }
inline json::object body_of(const HttpResult& r) { return json::parse(r.body).as_object(); }

// Registers the SMTP mailbox through the API (the server encrypts its password).
inline std::string create_mailbox(Installation& inst, const std::string& address, std::uint16_t port) {
  json::object b{{"owner_user_id", "op-1"},   {"mailbox_email", address},   {"display_name", "Mario"},
                 {"smtp_host", "127.0.0.1"},  {"smtp_port", port},          {"smtp_username", SMTP_USER},
                 {"smtp_password", SMTP_PASSWORD}, {"smtp_use_tls", true}};
  const HttpResult r = inst.call("POST", "/api/users/sender-accounts/", json::serialize(b));
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a refusal the
  // next line throws when the answer has no "id".
  EXPECT_EQ(r.status, 201u) << r.body;
  return json::value_to<std::string>(json::parse(r.body).at("id"));
}

// Adds one more second to each draft's created_at, so drafts seeded in one quick loop still have
// distinct, rising times and a definite order.
inline int g_serial = 0;

// A campaign of `n` approved drafts to distinct recipients <campaign>-<i>@cliente.example.
inline void seed_campaign(const std::string& id, const std::string& mailbox, int n, const std::string& link_status = "approved",
                   const std::string& review_status = "approved") {
  db::session_scope([&](db::Session& s) {
    s.insert(models::Campaign{.id = id, .name = "C " + id, .description = "offerta", .event_reference = "e",
                              .signature_block = "Mario", .opt_out_text = "Rispondi STOP", .sender_account_id = mailbox,
                              .created_by_user_id = "op-1"});
    for (int i = 0; i < n; ++i) {
      const std::string pid = id + "-p" + std::to_string(i);
      s.insert(models::Prospect{.id = pid, .campaign_id = id, .full_name = "Anna " + std::to_string(i),
                                .email = pid + "@cliente.example", .company_name = "Ditta", .category = "x"});
      s.insert(models::CampaignProspect{.campaign_id = id, .prospect_id = pid, .status = link_status});
      models::Draft d;
      d.id = id + "-d" + std::to_string(i);
      d.prospect_id = pid;
      d.campaign_id = id;
      d.subject = "Proposta " + std::to_string(i);
      d.body = "Buongiorno,\nuna proposta.";
      d.review_status = review_status;
      d.reviewed_at = core::utc_datetime(core::now_utc());
      d.created_at = core::utc_datetime(core::now_utc() + std::chrono::seconds(++g_serial));
      s.insert(d);
    }
  });
}

// Oldest first, so runs[0] is the first run and back() the latest.
inline std::vector<models::SendRun> runs_of(const std::string& campaign) {
  return db::read_scope([&](db::Session& s) {
    return s.select<models::SendRun>("WHERE campaign_id = ? ORDER BY started_at", campaign);
  });
}

}  // namespace vokmar::testing
