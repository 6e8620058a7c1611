#pragma once
// Start-up schema work: brings the database file, new or written by any earlier release, to the
// current schema without losing data. Run once, before anything else uses the database.

#include <array>
#include <cstdint>
#include <string_view>

#include "vokmar/db/engine.h"

namespace vokmar::db {

// One additive migration: "ALTER TABLE <table> ADD COLUMN <column> <definition>".
struct Migration {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

// Columns added to tables after their first release, in the order they were added.
extern const std::array<Migration, 46> MIGRATIONS;

// Creates the missing tables with their indexes, applies the migrations and the user index, then
// the participation back-fill, the missing multi-column indexes and the signature back-fill, and
// logs "db.init_db.complete". A failure stops it (and the start-up).
void init_db();

// The internal steps, on the process engine.
// Adds the missing columns; a column that exists is skipped silently, any other failure is
// logged ("db.migration.failed") and thrown.
void apply_migrations(Engine& engine);
// When the participation table is missing: creates it and, in the same transaction, gives each
// prospect without participation whose campaign still exists one with the prospect's own status.
// Returns the number of participations created.
std::int64_t backfill_campaign_prospects();
// Adds the declared multi-column indexes that the existing tables lack. They only speed reads up:
// one that cannot be created is logged ("db.index.create_failed") and start-up goes on.
void create_missing_indexes(Engine& engine);
// Copies default_signature into an empty signature_text. Returns the number of operators updated.
std::int64_t backfill_signatures();

}  // namespace vokmar::db
