#pragma once
// Creation of the data model's tables in a database file.

#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace vokmar::db {

// Creates every table of the data model that the database lacks, each with its indexes; a table
// that exists is left as it is. Returns the names of the tables created.
std::vector<std::string> create_missing_tables(SQLite::Database& db);

// Names of the tables the database holds.
std::vector<std::string> existing_tables(SQLite::Database& db);

}  // namespace vokmar::db
