#pragma once
// SenderSecretStore over the sender_account table of a SQLite database file: reads the id and
// the six secret columns of every row; each commit_row is its own write transaction
// (BEGIN IMMEDIATE) that sets only the changed column pairs.

#include <filesystem>
#include <memory>

#include "vokmar/security/migration.h"

namespace SQLite {
class Database;
}

namespace vokmar::security {

class SqliteSenderSecretStore : public SenderSecretStore {
 public:
  // Opens an existing database file (never creates one); busy timeout 30 s.
  explicit SqliteSenderSecretStore(const std::filesystem::path& db_file);
  ~SqliteSenderSecretStore() override;

  std::vector<SenderSecretRow> load_all() override;
  void commit_row(const SenderSecretRow& row, const std::vector<std::size_t>& changed_columns) override;

 private:
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace vokmar::security
