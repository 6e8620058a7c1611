/*
 * Reads and updates the secret columns of sender_account directly with SQLite statements. Loading
 * fills a row per record by column position; committing builds an UPDATE for the chosen pairs and
 * runs it in its own transaction. SECRET_COLUMNS supplies both the column names and the members
 * whose values are bound.
 */
#include "vokmar/security/sender_secret_store_sqlite.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <stdexcept>

namespace vokmar::security {
namespace {

// Keeps SQL NULL apart from an empty string, which getString alone would merge.
std::optional<std::string> optional_text(SQLite::Column c) {
  if (c.isNull()) return std::nullopt;
  return c.getString();
}

}  // namespace

SqliteSenderSecretStore::SqliteSenderSecretStore(const std::filesystem::path& db_file)
    : db_(std::make_unique<SQLite::Database>(db_file.string(), SQLite::OPEN_READWRITE, 30000)) {}

// Defined here because the header only forward-declares SQLite::Database, and unique_ptr needs the
// complete type to delete it.
SqliteSenderSecretStore::~SqliteSenderSecretStore() = default;

std::vector<SenderSecretRow> SqliteSenderSecretStore::load_all() {
  SQLite::Statement q(*db_,
                      "SELECT id, smtp_password_encrypted, smtp_password_key_id, gmail_access_token_encrypted, "
                      "gmail_access_token_key_id, gmail_refresh_token_encrypted, gmail_refresh_token_key_id "
                      "FROM sender_account");
  std::vector<SenderSecretRow> rows;
  while (q.executeStep()) {
    SenderSecretRow r;
    // Positions follow the SELECT list, so a change to its order must be made here too.
    r.id = q.getColumn(0).getString();
    r.smtp_password_encrypted = optional_text(q.getColumn(1));
    r.smtp_password_key_id = optional_text(q.getColumn(2));
    r.gmail_access_token_encrypted = optional_text(q.getColumn(3));
    r.gmail_access_token_key_id = optional_text(q.getColumn(4));
    r.gmail_refresh_token_encrypted = optional_text(q.getColumn(5));
    r.gmail_refresh_token_key_id = optional_text(q.getColumn(6));
    rows.push_back(std::move(r));
  }
  return rows;
}

void SqliteSenderSecretStore::commit_row(const SenderSecretRow& row, const std::vector<std::size_t>& changed_columns) {
  if (changed_columns.empty()) return;
  // The statement is assembled from the fixed column names only; every value is bound.
  std::string sql = "UPDATE sender_account SET ";
  for (std::size_t k = 0; k < changed_columns.size(); ++k) {
    // Thrown while the text is still being built, before a transaction exists.
    if (changed_columns[k] >= 3) throw std::out_of_range("secret column index");
    const SecretColumn& col = SECRET_COLUMNS[changed_columns[k]];
    if (k) sql += ", ";
    sql += col.ciphertext_column;
    sql += " = ?, ";
    sql += col.key_id_column;
    sql += " = ?";
  }
  sql += " WHERE id = ?";
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here. If
  // anything below throws, the destructor rolls back.
  SQLite::Transaction tx(*db_, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement update(*db_, sql);
  // SQLite numbers parameters from 1. Two changed pairs use 1 to 4, and n is then 5, the place of
  // the id.
  int n = 1;
  auto bind = [&](const std::optional<std::string>& v) {
    if (v) update.bind(n++, *v);
    else update.bind(n++);
  };
  for (std::size_t i : changed_columns) {
    bind(row.*SECRET_COLUMNS[i].ciphertext);
    bind(row.*SECRET_COLUMNS[i].key_id);
  }
  update.bind(n, row.id);
  update.exec();
  tx.commit();
}

}  // namespace vokmar::security
