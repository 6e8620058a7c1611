// The public tracking endpoints of the real executable over seeded send records: the exact bytes
// and headers of every answer, what each request stores and logs, and the click redirect's
// Location for targets that hold characters a header may not carry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/url/parse.hpp>

#include "tests/integration/installation.h"
#include "vokmar/campaigns/seed_for_tests.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/maintenance.h"
#include "vokmar/models/all.h"
#include "vokmar/tracking/links.h"

namespace vokmar::testing {
namespace {

using namespace campaigns::testing;

const std::string GIF =
    std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x21\xF9\x04\x00\x00\x00\x00\x00"
                "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                43);

const std::string RECORDED_PAGE =
    "<!DOCTYPE html>\n<html lang=\"it\">\n"
    "<head><meta charset=\"utf-8\"><title>Cancellazione iscrizione</title></head>\n"
    "<body style=\"font-family:Arial,sans-serif;max-width:500px;margin:60px auto;text-align:center\">\n"
    "  <h2>Richiesta ricevuta</h2>\n"
    "  <p>La tua richiesta di cancellazione e' stata registrata.<br>\n"
    "  Non riceverai ulteriori comunicazioni da parte nostra.</p>\n"
    "</body>\n"
    "</html>";

// Every header of an answer but Date, in order: name and value.
std::vector<std::pair<std::string, std::string>> headers_of(const HttpResult& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : r.headers)
    if (f.name_string() != "Date") out.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return out;
}

class TrackingRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    // Signed in, so that a path under /api is answered by the router (404), not the session gate.
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }

  // A campaign with one participant who was sent one draft; returns the tracking id.
  struct Sent {
    std::string campaign, prospect, draft, tracking_id;
  };
  static Sent sent(const std::string& body = "Ciao, https://acme.example/offerta", const std::string& status = "sent",
                   const std::string& body_html = "") {
    Sent s;
    s.campaign = add_campaign();
    s.prospect = add_prospect(s.campaign);
    add_link(s.campaign, s.prospect, "sent");
    s.draft = add_draft(s.campaign, s.prospect, {.review_status = "sent", .body = body, .body_html = body_html});
    s.tracking_id = add_send(s.draft, s.prospect, "2024-05-02 08:30:00", status);
    return s;
  }
  static HttpResult get(const std::string& target) { return http_get(inst_->port(), target); }
  static std::int64_t events(const std::string& id, const std::string& type) {
    return db::read_scope([&](db::Session& s) {
      return s.count<models::TrackingEvent>("WHERE tracking_id = ? AND event_type = ?", id, type);
    });
  }
  static std::string link_status(const std::string& campaign, const std::string& prospect) {
    return db::read_scope([&](db::Session& s) {
      return s
          .scalar<std::string>("SELECT status FROM campaign_prospect WHERE campaign_id = ? AND prospect_id = ?",
                               campaign, prospect)
          .value_or("<none>");
    });
  }
  // Log lines of the server naming `event` and `tracking_id`, waited for when `expected` > 0.
  static std::size_t log_lines(const std::string& event, const std::string& tracking_id, std::size_t expected = 0) {
    auto count = [&](const std::string& out) {
      std::size_t n = 0, pos = 0;
      while ((pos = out.find(event, pos)) != std::string::npos) {
        const std::size_t end = out.find('\n', pos);
        if (out.substr(pos, end - pos).find(tracking_id) != std::string::npos) ++n;
        pos = end == std::string::npos ? out.size() : end;
      }
      return n;
    };
    if (expected > 0) inst_->app().wait_for_out([&](const std::string& out) { return count(out) >= expected; },
                                                std::chrono::seconds(10));
    return count(inst_->app().out());
  }

  static Installation* inst_;
};
Installation* TrackingRoutes::inst_ = nullptr;

// Known, failed, unknown and repeated: the same image with the same headers; only the first two
// store an open, the repeat being inside the window.
TEST_F(TrackingRoutes, PixelAnswersTheSameImageWhateverTheId) {
  const Sent known = sent();
  const Sent failed = sent("Ciao", "failed");
  const std::string unknown = "nessuno-" + known.tracking_id;
  struct Case {
    std::string id;
    std::int64_t opens_after;
  };
  for (const Case& c : {Case{known.tracking_id, 1}, Case{known.tracking_id, 1}, Case{failed.tracking_id, 1},
                        Case{unknown, 0}}) {
    const auto r = get("/track/open/" + c.id + ".gif");
    EXPECT_EQ(r.status, 200u) << c.id;
    EXPECT_EQ(r.body, GIF) << c.id;
    EXPECT_EQ(headers_of(r), (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "image/gif"},
                                 {"Cache-Control", "no-store, no-cache, must-revalidate"},
                                 {"Connection", "close"},
                                 {"Content-Length", "43"}}))
        << c.id;
    EXPECT_EQ(events(c.id, "open"), c.opens_after) << c.id;
  }
  EXPECT_EQ(log_lines("tracking.open.recorded", known.tracking_id, 1), 1u);
  EXPECT_EQ(log_lines("tracking.open.recorded", failed.tracking_id, 1), 1u);
  EXPECT_EQ(log_lines("tracking.open.unknown_id", unknown, 1), 1u);
  // The id is the last segment after percent-decoding, without only its final ".gif".
  const Sent encoded = sent();
  EXPECT_EQ(get("/track/open/" + encoded.tracking_id.substr(0, 8) + "%2D" + encoded.tracking_id.substr(9) + ".gif").body,
            GIF);
  EXPECT_EQ(events(encoded.tracking_id, "open"), 1);
  // Warnings of unknown ids are written at most once a second: the second one waits for the next.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(get("/track/open/" + encoded.tracking_id + ".gif.gif").body, GIF);
  EXPECT_EQ(log_lines("tracking.open.unknown_id", encoded.tracking_id + ".gif", 1), 1u);
}

TEST_F(TrackingRoutes, ClickAnswersAndWhatTheyStore) {
  const std::string long_target = "https://acme.example/" + std::string(779, 'a');
  ASSERT_EQ(long_target.size(), 800u);
  // Links with blanks and line breaks stand in the rich body, as references where needed.
  const std::string odd_target = "https://acme.example/p q\r\nSet-Cookie: x=\xC3\xA8";
  // A browser reads a backslash before the path as "/": the first one would open evil.example.
  const std::string backslash_host = "https://cliente.example\\@evil.example/x";
  const std::string backslash_path = "https://acme.example/a\\b";
  const Sent s = sent("Link: https://acme.example/offerta " + long_target + " " + backslash_host + " " + backslash_path,
                      "sent",
                      "<p><a href=\"https://acme.example/p q&#13;&#10;Set-Cookie: x=&egrave;\">p</a> "
                      "<a href=\"https://acme.example/a b\">a</a> <a href=\"javascript:alert(1)\">x</a></p>");
  const Sent other = sent("Altro: https://acme.example/offerta");
  struct Case {
    std::string name, target;
    unsigned status;
    std::string location;
    std::int64_t clicks_after;
  };
  const std::string base = "/track/click/" + s.tracking_id;
  const std::vector<Case> cases = {
      {"no url", base, 400, "", 0},
      {"empty url", base + "?url=", 400, "", 0},
      {"unknown id", "/track/click/nessuno?url=" + tracking::encode_target("https://acme.example/offerta"), 400, "", 0},
      {"target not in the draft", base + "?url=" + tracking::encode_target("https://acme.example/OFFERTA"), 400, "", 0},
      // Only a whole link of the mail: no part of one, no other text, nothing the cleaning removed.
      {"a prefix of a link", base + "?url=" + tracking::encode_target("https://acme.ex"), 400, "", 0},
      {"protocol-relative", base + "?url=" + tracking::encode_target("//acme.example/offerta"), 400, "", 0},
      {"a word of the text", base + "?url=Link", 400, "", 0},
      {"a removed javascript link", base + "?url=" + tracking::encode_target("javascript:alert(1)"), 400, "", 0},
      {"800 characters", base + "?url=" + tracking::encode_target(long_target), 302, long_target, 1},
      // Within 5 s of the stored click: redirected, not stored.
      {"within the window", base + "?url=" + tracking::encode_target("https://acme.example/offerta"), 302,
       "https://acme.example/offerta", 1},
      {"a backslash before the path", base + "?url=" + tracking::encode_target(backslash_host), 400, "", 1},
      {"a backslash in the path", base + "?url=" + tracking::encode_target(backslash_path), 302,
       "https://acme.example/a%5Cb", 1},
  };
  for (const auto& c : cases) {
    const auto r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 400) {
      EXPECT_EQ(r.body, "URL mancante") << c.name;
      EXPECT_EQ(headers_of(r), (std::vector<std::pair<std::string, std::string>>{{"Connection", "close"},
                                                                                 {"Content-Length", "12"}}))
          << c.name;
    } else {
      EXPECT_EQ(r.body, "") << c.name;
      EXPECT_EQ(headers_of(r), (std::vector<std::pair<std::string, std::string>>{
                                   {"Location", c.location}, {"Connection", "close"}, {"Content-Length", "0"}}))
          << c.name;
    }
    EXPECT_EQ(events(s.tracking_id, "click"), c.clicks_after) << c.name;
  }
  EXPECT_EQ(db::read_scope([&](db::Session& x) {
              return x.scalar<std::string>("SELECT event_metadata FROM tracking_event WHERE tracking_id = ?",
                                           s.tracking_id);
            }),
            long_target.substr(0, 500));
  EXPECT_EQ(log_lines("tracking.click.unknown_id", "nessuno", 1), 1u);
  EXPECT_EQ(log_lines("tracking.click.recorded", s.tracking_id, 1), 1u);

  // "+" in the query is a space; CR, LF, the space and "è" reach the Location encoded, and the
  // Location parses as a URI that decodes back to the target.
  const auto plus = get("/track/click/" + other.tracking_id + "?url=https://acme.example/offerta");
  EXPECT_EQ(plus.status, 302u);
  const auto spaced = get(base + "?url=https%3A%2F%2Facme.example%2Fa+b");
  EXPECT_EQ(spaced.status, 302u);
  EXPECT_EQ(spaced.header("Location"), "https://acme.example/a%20b");
  const auto odd = get(base + "?url=" + tracking::encode_target(odd_target));
  ASSERT_EQ(odd.status, 302u);
  const std::string location = odd.header("Location");
  EXPECT_EQ(location, "https://acme.example/p%20q%0D%0ASet-Cookie:%20x=%C3%A8");
  EXPECT_FALSE(odd.has("Set-Cookie"));
  const auto uri = boost::urls::parse_uri(location);
  ASSERT_TRUE(uri) << location;
  EXPECT_EQ(std::string(uri->scheme()) + "://" + std::string(uri->host()) + std::string(uri->path()), odd_target);
}

TEST_F(TrackingRoutes, OptOutPageAndWhatItChanges) {
  const auto page_ok = [](const HttpResult& r, const std::string& name) {
    EXPECT_EQ(r.status, 200u) << name;
    EXPECT_EQ(r.body, RECORDED_PAGE) << name;
    EXPECT_EQ(headers_of(r), (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "text/html; charset=utf-8"},
                                 {"Connection", "close"},
                                 {"Content-Length", std::to_string(RECORDED_PAGE.size())}}))
        << name;
  };

  // A prospect in two campaigns: only the campaign of the message is suppressed; a second request
  // stores nothing more and logs nothing.
  const Sent s = sent();
  const std::string second_campaign = add_campaign();
  add_link(second_campaign, s.prospect, "drafted");
  page_ok(get("/track/optout/" + s.tracking_id), "first");
  page_ok(get("/track/optout/" + s.tracking_id), "repeated");
  EXPECT_EQ(events(s.tracking_id, "opt_out"), 1);
  EXPECT_EQ(link_status(s.campaign, s.prospect), "opted_out");
  EXPECT_EQ(link_status(second_campaign, s.prospect), "drafted");
  EXPECT_EQ(log_lines("tracking.optout.recorded", s.tracking_id, 1), 1u);

  // The reply poller stored the opt-out already: nothing stored, nothing logged.
  const Sent polled = sent();
  add_event(polled.tracking_id, polled.prospect, "opt_out");
  page_ok(get("/track/optout/" + polled.tracking_id), "after the poller");
  EXPECT_EQ(events(polled.tracking_id, "opt_out"), 1);
  EXPECT_EQ(link_status(polled.campaign, polled.prospect), "sent");

  // The message's campaign was deleted (its drafts and participations with it): the event is
  // stored and no participation changes.
  const Sent deleted = sent();
  const std::string kept_campaign = add_campaign();
  add_link(kept_campaign, deleted.prospect, "sent");
  maintenance::delete_campaign(deleted.campaign, false);
  page_ok(get("/track/optout/" + deleted.tracking_id), "deleted campaign");
  EXPECT_EQ(events(deleted.tracking_id, "opt_out"), 1);
  EXPECT_EQ(link_status(kept_campaign, deleted.prospect), "sent");
  EXPECT_EQ(log_lines("campaign_prospects.set_status.no_campaign", deleted.prospect, 1), 1u);

  // An unknown id: the same page, nothing stored.
  page_ok(get("/track/optout/nessuno-" + s.tracking_id), "unknown");
  EXPECT_EQ(log_lines("tracking.optout.unknown_id", "nessuno-" + s.tracking_id, 1), 1u);
  EXPECT_EQ(log_lines("tracking.optout.recorded", polled.tracking_id), 0u);
}

TEST_F(TrackingRoutes, OnlyUnderTrack) {
  const Sent s = sent();
  EXPECT_EQ(get("/api/track/open/" + s.tracking_id + ".gif").status, 404u);
  EXPECT_EQ(get("/api/track/optout/" + s.tracking_id).status, 404u);
  EXPECT_EQ(get("/track/open/" + s.tracking_id).status, 404u);
  EXPECT_EQ(events(s.tracking_id, "open") + events(s.tracking_id, "opt_out"), 0);
  // Open to any Host: recipients reach it through the tracking base address.
  const auto r = http_get(inst_->port(), "/track/open/" + s.tracking_id + ".gif", {{"Host", "track.example.com"}});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(events(s.tracking_id, "open"), 1);
}

// A minute of requests for ids nobody was sent, from several clients at once: each name of line
// (the three unknown-id warnings and the access line) is written at most once a second, so the
// log grows by a bound that does not depend on how many requests arrive.
TEST(TrackingFlood, AMinuteOfUnknownIdsWritesABoundedLog) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out() << inst.app().err();
  const std::size_t before = inst.app().out().size() + inst.app().err().size();
  constexpr auto kFlood = std::chrono::seconds(60);
  constexpr int kClients = 6;
  std::atomic<std::int64_t> answered{0};
  const auto until = std::chrono::steady_clock::now() + kFlood;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      const char* paths[] = {"/track/open/flood-{}.gif", "/track/click/flood-{}?url=https://acme.example/",
                             "/track/optout/flood-{}"};
      for (std::int64_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
        std::string target = paths[(i + c) % 3];
        target.replace(target.find("{}"), 2, std::to_string(c) + "-" + std::to_string(i));
        if (http_get(inst.port(), target).status != 0) ++answered;
      }
    });
  for (auto& t : clients) t.join();
  // The access lines are written a few milliseconds after their answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string out = inst.app().out();
  const std::size_t written = out.size() + inst.app().err().size() - before;
  std::cout << "[ flood    ] " << answered.load() << " requests in " << kFlood.count() << " s wrote " << written
            << " bytes of log\n";
  // Four names of line, at most one each per second (61 seconds touched), a few hundred bytes a line.
  EXPECT_LT(written, 4u * 62u * 400u);
  EXPECT_NE(out.find("tracking.open.unknown_id"), std::string::npos);
  EXPECT_NE(out.find("suppressed"), std::string::npos);  // the flood went beyond the budget
  EXPECT_NE(out.find("lines left out"), std::string::npos);
}

}  // namespace
}  // namespace vokmar::testing
