/*
 * Seeds the operators, campaigns, prospects, drafts and research records that a test needs, and
 * reads the stored rows back for its assertions. The writers each open a session scope of their
 * own, so a later call, or the code under test, works on rows that an earlier call has finished
 * writing. Rows refer to one another by the ids the caller passes, and most texts are derived from
 * those ids, which lets a failed comparison show which row it met.
 */
#pragma once
// Rows for the review queue tests, written straight into the installation's database, and the
// stored state read back.

#include <optional>
#include <string>
#include <vector>

#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing::drafts_seed {

// The role is not set here, so the operator gets the model's default one.
inline void add_operator(const std::string& id, const std::string& account) {
  db::session_scope([&](db::Session& s) {
    models::User u;
    u.id = id;
    u.full_name = "Operatore " + id;
    u.email = id + "@example.com";
    u.zarn_account_id = account;
    s.insert(u);
  });
}

inline void add_campaign(const std::string& id, const std::string& creator,
                         const std::string& offer = "Audit energetico per stabilimenti") {
  // Members not named here keep the model's defaults.
  db::session_scope([&](db::Session& s) {
    s.insert(models::Campaign{.id = id, .name = "Campagna " + id, .description = offer, .event_reference = "Fiera",
                              .signature_block = "Giulia", .opt_out_text = "STOP", .sender_account_id = "box-1",
                              .created_by_user_id = creator});
  });
}

// A prospect created by `campaign`, taking part in it with `status`.
inline void add_prospect(const std::string& id, const std::string& campaign, const std::string& status = "drafted") {
  // Prospect and participation are written in one scope, the prospect first because the second row
  // refers to it.
  db::session_scope([&](db::Session& s) {
    s.insert(models::Prospect{.id = id, .campaign_id = campaign, .full_name = "Mario Rossi " + id,
                              .email = id + "@rossi.example", .company_name = "Rossi Meccanica " + id,
                              .category = "manifattura"});
    s.insert(models::CampaignProspect{.campaign_id = campaign, .prospect_id = id, .status = status});
  });
}

// Adds an existing prospect to a further campaign; add_prospect has already written the link to
// the campaign it was given.
inline void add_link(const std::string& campaign, const std::string& prospect, const std::string& status) {
  db::session_scope([&](db::Session& s) {
    s.insert(models::CampaignProspect{.campaign_id = campaign, .prospect_id = prospect, .status = status});
  });
}

inline void add_draft(const std::string& id, const std::string& prospect, const std::optional<std::string>& campaign,
                      const std::string& status = "pending", std::int64_t iteration = 1,
                      const std::string& body = "Buongiorno Mario,\n\nle scrivo per l'audit.") {
  db::session_scope([&](db::Session& s) {
    models::Draft d;
    d.id = id;
    d.prospect_id = prospect;
    // std::nullopt stores a draft that belongs to no campaign.
    d.campaign_id = campaign;
    d.subject = "Oggetto " + id;
    d.body = body;
    d.iteration = iteration;
    d.review_status = status;
    s.insert(d);
  });
}

// A research record of the prospect generated at `at` ("YYYY-MM-DD HH:MM:SS.ffffff", UTC).
inline std::string add_research(const std::string& prospect, const std::string& at, const std::string& summary) {
  return db::session_scope([&](db::Session& s) {
    models::Research r;
    r.prospect_id = prospect;
    r.company_summary = summary;
    // The parsed value is dereferenced without a check, so `at` must have the format given above.
    r.generated_at = *core::parse_stored_instant(at);
    // Built from the prospect alone: two records of "p1" both carry "ck-p1".
    r.cache_key = "ck-" + prospect;
    s.insert(r);
    return r.id;
  });
}

inline std::optional<models::Draft> stored_draft(const std::string& id) {
  return db::read_scope([&](db::Session& s) { return s.get<models::Draft>(id); });
}

// value() throws when the draft does not exist, so a wrong id fails the test instead of comparing
// as an empty status.
inline std::string draft_status(const std::string& id) { return stored_draft(id).value().review_status; }

inline std::string participation(const std::string& campaign, const std::string& prospect) {
  return db::read_scope([&](db::Session& s) {
    return s.scalar<std::string>("SELECT status FROM campaign_prospect WHERE campaign_id = ? AND prospect_id = ?",
                                 campaign, prospect)
        .value_or("<none>");
  });
}

inline std::vector<models::AuditLog> audit_rows(const std::string& entity_id) {
  return db::read_scope([&](db::Session& s) {
    // Oldest first; rows with equal timestamps come in no promised order.
    return s.select<models::AuditLog>("WHERE entity_id = ? ORDER BY timestamp", entity_id);
  });
}

inline std::vector<models::Draft> drafts_of(const std::string& prospect) {
  return db::read_scope([&](db::Session& s) {
    return s.select<models::Draft>("WHERE prospect_id = ? ORDER BY iteration", prospect);
  });
}

}  // namespace vokmar::testing::drafts_seed
