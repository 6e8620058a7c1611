#pragma once
// Tests and benchmarks of the reply poller: campaigns, prospects, drafts, send records and
// mailboxes written straight into the database, and what the poller stored read back.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::tracking::reply_seed {

inline void add_campaign(db::Session& s, const std::string& id, const std::string& footer) {
  models::Campaign c;
  c.id = id;
  c.name = "Campagna " + id;
  c.event_reference = "Fiera";
  c.signature_block = "Giulia";
  c.opt_out_text = footer;
  c.sender_account_id = "box-1";
  c.created_by_user_id = "op-1";
  s.insert(c);
}

// A prospect with its address as the import stores it; with a campaign, a participation too.
inline void add_prospect(db::Session& s, const std::string& id, const std::string& email,
                         const std::optional<std::string>& campaign, const std::string& status = "sent") {
  s.insert(models::Prospect{.id = id, .campaign_id = campaign.value_or("none"), .full_name = "Prospect " + id,
                            .email = email, .category = "manifattura"});
  if (campaign) s.insert(models::CampaignProspect{.campaign_id = *campaign, .prospect_id = id, .status = status});
}

inline void add_draft(db::Session& s, const std::string& id, const std::string& prospect,
                      const std::optional<std::string>& campaign) {
  models::Draft d;
  d.id = id;
  d.prospect_id = prospect;
  d.campaign_id = campaign;
  d.subject = "Proposta di collaborazione";
  d.body = "Gentile cliente";
  d.review_status = "sent";
  s.insert(d);
}

struct SendSeed {
  std::string prospect;
  std::string draft;
  std::string message_id;
  std::string sent_at;  // stored form, UTC
  std::string status = "sent";
  std::optional<std::string> error_code;
  std::string account = "box-1";
};

// Stores the send record; returns its tracking id.
inline std::string add_send(db::Session& s, const SendSeed& seed) {
  models::SendRecord r;
  r.prospect_id = seed.prospect;
  r.draft_id = seed.draft;
  r.message_id = seed.message_id;
  r.sent_at = *core::parse_stored_instant(seed.sent_at);
  r.sender_account_id = seed.account;
  r.status = seed.status;
  r.error_code = seed.error_code;
  s.insert(r);
  return r.tracking_id;
}

// Makes every event insert for the prospect fail, as a database that refuses it would.
inline void refuse_events_of(db::Session& s, const std::string& prospect) {
  s.execute(db::Sql::assembled("CREATE TRIGGER refuse_" + prospect +
                                " BEFORE INSERT ON tracking_event WHEN NEW.prospect_id = '" + prospect +
                                "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
}

template <typename F>
auto in_unit(F&& f) {
  return db::session_scope(std::forward<F>(f));
}

// (tracking id, event type, metadata) of every stored event, in the order stored.
inline std::vector<std::tuple<std::string, std::string, std::string>> events() {
  return db::read_scope([](db::Session& s) {
    return s.rows<std::string, std::string, std::string>(
        "SELECT tracking_id, event_type, event_metadata FROM tracking_event ORDER BY rowid");
  });
}

// (action, entity id, diff) of every audit row, in the order stored.
inline std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> audits() {
  return db::read_scope([](db::Session& s) {
    return s.rows<std::string, std::string, std::optional<std::string>>(
        "SELECT action, entity_id, diff FROM audit_log WHERE actor_user_id = 'system' ORDER BY rowid");
  });
}

inline std::string link_status(const std::string& campaign, const std::string& prospect) {
  return db::read_scope([&](db::Session& s) {
    return s.scalar<std::string>("SELECT status FROM campaign_prospect WHERE campaign_id = ? AND prospect_id = ?",
                                 campaign, prospect)
        .value_or("<none>");
  });
}

}  // namespace vokmar::tracking::reply_seed
