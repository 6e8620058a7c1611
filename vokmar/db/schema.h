#pragma once
// Creation of the data model's tables in a database file.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace vokmar::db {

// Creates every table of the data model that the database lacks, each with its indexes, in one
// transaction (none when nothing is missing); a table that exists is left as it is, and so are
// the tables named in `except`. Returns the names of the tables created.
std::vector<std::string> create_missing_tables(SQLite::Database& db,
                                               const std::set<std::string>& except = {});

// The statements that create one table of the data model with its indexes.
std::vector<std::string> table_statements(std::string_view table);

// The statements that add, to tables that exist, the multi-column and lower-case indexes declared
// after the tables were first created ("CREATE INDEX IF NOT EXISTS"), one entry per index with its table.
std::vector<std::pair<std::string, std::string>> missing_index_statements(SQLite::Database& db);

// Names of the tables the database holds.
std::vector<std::string> existing_tables(SQLite::Database& db);

}  // namespace vokmar::db
