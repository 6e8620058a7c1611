#include "vokmar/db/init.h"

#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "vokmar/core/log/log.h"
#include "vokmar/db/schema.h"
#include "vokmar/models/all.h"

namespace vokmar::db {

const std::array<Migration, 46> MIGRATIONS{{
    {"draft", "campaign_id", "TEXT"},
    {"send_record", "sent_at", "TEXT"},
    {"sender_account", "smtp_host", "TEXT"},
    {"sender_account", "smtp_port", "INTEGER"},
    {"sender_account", "smtp_use_tls", "INTEGER"},
    {"sender_account", "smtp_use_ssl", "INTEGER"},
    {"sender_account", "smtp_username", "TEXT"},
    {"sender_account", "smtp_password_encrypted", "TEXT"},
    {"sender_account", "imap_host", "TEXT"},
    {"sender_account", "imap_port", "INTEGER"},
    {"sender_account", "gmail_access_token_encrypted", "TEXT"},
    {"sender_account", "gmail_refresh_token_encrypted", "TEXT"},
    {"sender_account", "gmail_token_expires_at", "TEXT"},
    {"sender_account", "last_test_at", "TEXT"},
    {"sender_account", "last_test_success", "INTEGER"},
    {"sender_account", "last_test_error", "TEXT"},
    {"sender_account", "smtp_password_key_id", "TEXT"},
    {"sender_account", "gmail_access_token_key_id", "TEXT"},
    {"sender_account", "gmail_refresh_token_key_id", "TEXT"},
    {"research", "reliability_score", "INTEGER"},
    {"research", "reliability_flags", "TEXT"},
    {"research", "inferred_facts", "TEXT"},
    {"draft", "reliability_score", "INTEGER"},
    {"draft", "offer_relevance_score", "INTEGER"},
    {"draft", "offer_relevance_verdict", "TEXT NOT NULL DEFAULT ''"},
    {"draft", "body_html", "TEXT NOT NULL DEFAULT ''"},
    {"research", "interest_score", "INTEGER"},
    {"campaign", "description", "TEXT"},
    {"user", "signature_html", "TEXT"},
    {"user", "signature_text", "TEXT"},
    {"research", "candidates", "TEXT"},
    {"research", "selected_candidate", "INTEGER"},
    {"campaign", "signature_html", "TEXT NOT NULL DEFAULT ''"},
    {"campaign", "scheduled_send_at", "TEXT"},
    {"user", "writing_style_summary", "TEXT"},
    {"user", "zarn_account_id", "TEXT"},
    {"campaign", "default_email_language", "TEXT NOT NULL DEFAULT ''"},
    {"campaign", "formality", "TEXT NOT NULL DEFAULT ''"},
    {"prospect", "email_language_override", "TEXT NOT NULL DEFAULT ''"},
    {"prospect", "detected_language", "TEXT NOT NULL DEFAULT ''"},
    {"prospect", "detected_language_confidence", "REAL NOT NULL DEFAULT 0.0"},
    {"send_record", "status", "TEXT NOT NULL DEFAULT 'sent'"},
    {"send_record", "error_code", "TEXT"},
    {"send_record", "error_message", "TEXT"},
    {"send_record", "provider_response", "TEXT"},
    {"prospect", "source_url", "TEXT NOT NULL DEFAULT ''"},
}};

namespace {

constexpr const char* USER_INDEX =
    "CREATE INDEX IF NOT EXISTS ix_user_zarn_account_id ON user (zarn_account_id)";
constexpr const char* PARTICIPATIONS = "campaign_prospect";

bool is_duplicate_column(const SQLite::Exception& e) {
  return std::string_view(e.what()).starts_with("duplicate column name");
}

[[noreturn]] void fail_step(const SQLite::Exception& e, std::string_view table, std::string_view column,
                            std::string_view statement_kind) {
  core::log::exception("db.migration.failed",
                       {{"table", table}, {"column", column}, {"step", statement_kind}});
  if ((e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT)
    throw IntegrityError(e.what(), e.getExtendedErrorCode());
  throw OperationalError(e.what(), e.getExtendedErrorCode());
}

bool table_exists(SQLite::Database& db, std::string_view name) {
  for (const auto& t : existing_tables(db))
    if (t == name) return true;
  return false;
}

}  // namespace

void apply_migrations(Engine& engine) {
  auto conn = engine.acquire();
  std::map<std::string_view, std::set<std::string>> columns;
  for (const auto& m : MIGRATIONS) {
    // Existing columns are looked up first, so that an up-to-date database makes SQLite report
    // no refused statement; a duplicate found by the statement itself (another process added the
    // column meanwhile) is skipped the same way.
    auto [it, fresh] = columns.try_emplace(m.table);
    if (fresh) {
      try {
        SQLite::Statement st(conn->db, "SELECT name FROM pragma_table_info(?)");
        st.bind(1, std::string(m.table));
        while (st.executeStep()) it->second.insert(st.getColumn(0).getString());
      } catch (const SQLite::Exception& e) {
        fail_step(e, m.table, m.column, "read_columns");
      }
    }
    if (it->second.count(std::string(m.column))) continue;
    std::string sql = "ALTER TABLE " + std::string(m.table) + " ADD COLUMN " + std::string(m.column) + " " +
                      std::string(m.definition);
    try {
      conn->db.exec(sql);
    } catch (const SQLite::Exception& e) {
      if (is_duplicate_column(e)) continue;
      fail_step(e, m.table, m.column, "add_column");
    }
    it->second.insert(std::string(m.column));
    core::log::info("db.migration.column_added", {{"table", m.table}, {"column", m.column}});
  }
  // Only the migration entries stop start-up: a failure here is ignored, and nothing is logged.
  try {
    conn->db.exec(USER_INDEX);
  } catch (const SQLite::Exception&) {
  }
  engine.release(std::move(conn));
}

std::int64_t backfill_campaign_prospects() {
  std::int64_t created = session_scope([](Session& s) -> std::int64_t {
    // Only a database from before participations existed is back-filled, and the table is created
    // in this same transaction: a later start never re-links a contact an operator removed.
    if (table_exists(s.connection(), PARTICIPATIONS)) return 0;
    for (const auto& sql : table_statements(PARTICIPATIONS)) s.execute(Sql::assembled(sql));

    auto linked_ids = s.column<std::string>("SELECT prospect_id FROM campaign_prospect");
    std::unordered_set<std::string> linked(linked_ids.begin(), linked_ids.end());
    auto campaign_ids = s.column<std::string>("SELECT id FROM campaign");
    std::unordered_set<std::string> campaigns(campaign_ids.begin(), campaign_ids.end());
    std::int64_t count = 0;
    for (auto& [id, campaign_id, status] :
         s.rows<std::string, std::string, std::string>("SELECT id, campaign_id, status FROM prospect")) {
      if (linked.count(id) || !campaigns.count(campaign_id)) continue;
      s.insert(models::CampaignProspect{.campaign_id = campaign_id, .prospect_id = id, .status = status});
      ++count;
    }
    return count;
  });
  if (created > 0) core::log::info("db.backfill.campaign_prospects", {{"created", created}});
  return created;
}

void create_missing_indexes(Engine& engine) {
  auto conn = engine.acquire();
  for (const auto& [table, sql] : missing_index_statements(conn->db)) {
    try {
      conn->db.exec(sql);
    } catch (const SQLite::Exception& e) {
      core::log::warning("db.index.create_failed", {{"table", table}, {"error", e.what()}});
    }
  }
  engine.release(std::move(conn));
}

std::int64_t backfill_signatures() {
  std::int64_t updated = session_scope([](Session& s) {
    std::int64_t count = 0;
    for (auto& user : s.select<models::User>()) {
      bool empty_text = !user.signature_text || user.signature_text->empty();
      bool has_plain = user.default_signature && !user.default_signature->empty();
      if (!empty_text || !has_plain) continue;
      user.signature_text = user.default_signature;
      s.update(user);
      ++count;
    }
    return count;
  });
  if (updated > 0) core::log::info("db.backfill.signatures", {{"updated", updated}});
  return updated;
}

void init_db() {
  auto engine = get_engine();
  {
    auto conn = engine->acquire();
    // The participation table, when missing, is created by its back-fill.
    create_missing_tables(conn->db, {PARTICIPATIONS});
    engine->release(std::move(conn));
  }
  apply_migrations(*engine);
  backfill_campaign_prospects();
  create_missing_indexes(*engine);
  backfill_signatures();
  core::log::info("db.init_db.complete");
}

}  // namespace vokmar::db
