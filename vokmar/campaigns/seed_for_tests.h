#pragma once
// Tests: rows of a campaign written straight into the test database, with instants given as
// stored UTC texts ("2024-05-02 08:30:00").

#include <optional>
#include <string>

#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::campaigns::testing {

inline core::DateTime at(const std::string& stored) { return *core::parse_stored_instant(stored); }

template <typename T>
void put(const T& row) {
  db::session_scope([&](db::Session& s) { s.insert(row); });
}

// A campaign with every required text filled, not stored.
inline models::Campaign campaign_row(std::string name, std::string owner = "op-1") {
  models::Campaign c;
  c.name = std::move(name);
  c.event_reference = "Fiera 2030";
  c.signature_block = "Mario Rossi\nAcme S.r.l.";
  c.opt_out_text = "Rispondi STOP";
  c.sender_account_id = "box";
  c.created_by_user_id = std::move(owner);
  return c;
}

inline std::string add_campaign(const std::string& owner = "op-1") {
  models::Campaign c;
  c.name = "Fiera";
  c.event_reference = "";
  c.signature_block = "Mario";
  c.opt_out_text = "STOP";
  c.sender_account_id = "box-1";
  c.created_by_user_id = owner;
  put(c);
  return c.id;
}

struct ProspectFields {
  std::string category = "";
  std::string full_name = "Anna Bianchi";
  std::string company = "Acme";
  std::string email = "anna@acme.example";
  std::string status = "new";
};

inline std::string add_prospect(const std::string& campaign_id, const ProspectFields& fields = {}) {
  models::Prospect p;
  p.campaign_id = campaign_id;
  p.full_name = fields.full_name;
  p.email = fields.email;
  p.company_name = fields.company;
  p.category = fields.category;
  p.status = fields.status;
  put(p);
  return p.id;
}

inline void add_link(const std::string& campaign_id, const std::string& prospect_id, const std::string& status = "new") {
  models::CampaignProspect l;
  l.campaign_id = campaign_id;
  l.prospect_id = prospect_id;
  l.status = status;
  put(l);
}

struct DraftSpec {
  std::string review_status = "pending";
  std::string created_at = "2024-05-01 10:00:00";
  std::optional<std::int64_t> offer_relevance_score;
  std::optional<std::int64_t> reliability_score;
  std::string subject = "Oggetto";
  std::string body = "Testo";
  std::string body_html;
};

inline std::string add_draft(const std::string& campaign_id, const std::string& prospect_id, const DraftSpec& fields = {}) {
  models::Draft d;
  d.campaign_id = campaign_id;
  d.prospect_id = prospect_id;
  d.subject = fields.subject;
  d.body = fields.body;
  d.body_html = fields.body_html;
  d.review_status = fields.review_status;
  d.created_at = at(fields.created_at);
  d.offer_relevance_score = fields.offer_relevance_score;
  d.reliability_score = fields.reliability_score;
  put(d);
  return d.id;
}

// A send attempt of the draft; returns its tracking id. No `sent_at` when the text is empty.
inline std::string add_send(const std::string& draft_id, const std::string& prospect_id,
                            const std::string& sent_at = "2024-05-02 08:30:00", const std::string& status = "sent") {
  models::SendRecord r;
  r.draft_id = draft_id;
  r.prospect_id = prospect_id;
  r.sender_account_id = "box-1";
  r.status = status;
  r.sent_at = sent_at.empty() ? std::nullopt : std::optional<core::DateTime>(at(sent_at));
  put(r);
  return r.tracking_id;
}

inline std::string add_event(const std::string& tracking_id, const std::string& prospect_id, const std::string& type,
                             const std::string& timestamp = "2024-05-02 09:00:00", const std::string& metadata = "{}") {
  models::TrackingEvent e;
  e.tracking_id = tracking_id;
  e.prospect_id = prospect_id;
  e.event_type = type;
  e.timestamp = at(timestamp);
  e.event_metadata = metadata;
  put(e);
  return e.id;
}

inline void add_research(const std::string& prospect_id, const std::string& generated_at,
                         std::optional<std::int64_t> interest) {
  models::Research r;
  r.prospect_id = prospect_id;
  r.company_summary = "";
  r.generated_at = at(generated_at);
  r.interest_score = interest;
  put(r);
}

inline void delete_prospect(const std::string& prospect_id) {
  db::session_scope([&](db::Session& s) { s.execute("DELETE FROM prospect WHERE id = ?", prospect_id); });
}

}  // namespace vokmar::campaigns::testing
