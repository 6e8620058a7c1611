/*
 * Inserts campaigns, prospects, participations and drafts through one shared helper, and reads
 * rows back for assertions. Each insert and each read opens its own session scope, so a helper
 * must not count on sharing a transaction with the code under test. The add functions return the
 * row's id where later calls need it. No parent row is created along the way, so a test can store
 * a draft whose prospect does not exist.
 */
#pragma once
// Tests of the review area: rows written straight into the test database, and what they look
// like afterwards.

#include <optional>
#include <string>
#include <vector>

#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::review::testing {

// The row is taken by value, so nothing the insert does to it reaches the caller's object, only
// the returned copy.
template <typename T>
T put(T row) {
  db::session_scope([&](db::Session& s) { s.insert(row); });
  return row;
}

inline std::string add_campaign(const std::string& id, const std::string& owner,
                                std::optional<std::string> description = std::string("Audit energetico")) {
  models::Campaign c;
  c.id = id;
  c.name = "Fiera " + id;
  c.description = std::move(description);
  c.event_reference = "";
  c.signature_block = "Mario";
  c.opt_out_text = "STOP";
  c.sender_account_id = "box-1";
  c.created_by_user_id = owner;
  put(c);
  return id;
}

inline std::string add_prospect(const std::string& id, const std::string& campaign_id,
                                const std::string& full_name = "Anna Bianchi",
                                const std::string& company = "Acme Srl") {
  models::Prospect p;
  p.id = id;
  p.campaign_id = campaign_id;
  p.full_name = full_name;
  p.email = id + "@acme.example";
  p.company_name = company;
  p.category = "";
  put(p);
  return id;
}

inline void add_link(const std::string& campaign_id, const std::string& prospect_id, const std::string& status) {
  models::CampaignProspect l;
  l.campaign_id = campaign_id;
  l.prospect_id = prospect_id;
  l.status = status;
  put(l);
}

struct DraftFields {
  std::string status = "pending";
  std::string subject = "Oggetto";
  std::string body = "Testo";
  std::string body_html = "";
  std::int64_t iteration = 1;
};

// The id returned is the one the Draft already had before the insert, because put works on a copy.
// A nullopt campaign stores a draft that belongs to no campaign.
inline std::string add_draft(const std::string& prospect_id, std::optional<std::string> campaign_id,
                             const DraftFields& fields = {}) {
  models::Draft d;
  d.prospect_id = prospect_id;
  d.campaign_id = std::move(campaign_id);
  d.subject = fields.subject;
  d.body = fields.body;
  d.body_html = fields.body_html;
  d.iteration = fields.iteration;
  d.review_status = fields.status;
  put(d);
  return d.id;
}

// The id must name a stored draft, since the lookup result is dereferenced without a check.
inline models::Draft draft(const std::string& id) {
  return *db::read_scope([&](db::Session& s) { return s.get<models::Draft>(id); });
}

inline std::string link_status(const std::string& campaign_id, const std::string& prospect_id) {
  auto l = db::read_scope([&](db::Session& s) {
    return s.first<models::CampaignProspect>("WHERE campaign_id = ? AND prospect_id = ?", campaign_id, prospect_id);
  });
  return l ? l->status : "<none>";
}

inline std::vector<models::AuditLog> audit_rows() {
  return db::read_scope([](db::Session& s) { return s.select<models::AuditLog>("ORDER BY rowid"); });
}

// From here on every insert into audit_log fails, as a full disk or a broken table would make it.
inline void break_audit_table() {
  // RAISE(ABORT) backs out only the failing insert statement; undoing earlier writes of the same
  // action is left to the session scope that the error passes through. The trigger stays for the
  // rest of that database's life.
  db::session_scope([](db::Session& s) {
    s.execute("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  });
}

}  // namespace vokmar::review::testing
