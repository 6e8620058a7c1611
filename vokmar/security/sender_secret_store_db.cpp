/*
 * Moves secret columns between sender_account records and SenderSecretRow through the database
 * layer. Loading copies the three ciphertext and key-id pairs of each record; committing reads the
 * record again and overwrites just the chosen pairs. Both directions walk two parallel tables of
 * member pointers by the same index.
 */
#include "vokmar/security/sender_secret_store_db.h"

#include <stdexcept>

#include "vokmar/db/engine.h"
#include "vokmar/models/users.h"

namespace vokmar::security {
namespace {

// The same three pairs as SECRET_COLUMNS, on the table's record.
struct RecordColumns {
  std::optional<std::string> models::SenderAccount::*ciphertext;
  std::optional<std::string> models::SenderAccount::*key_id;
};
// The order must match SECRET_COLUMNS, because index i is applied to both tables. Swapping two
// entries in one alone would store a secret in another secret's column.
const RecordColumns RECORD_COLUMNS[3] = {
    {&models::SenderAccount::smtp_password_encrypted, &models::SenderAccount::smtp_password_key_id},
    {&models::SenderAccount::gmail_access_token_encrypted, &models::SenderAccount::gmail_access_token_key_id},
    {&models::SenderAccount::gmail_refresh_token_encrypted,
     &models::SenderAccount::gmail_refresh_token_key_id},
};

}  // namespace

std::vector<SenderSecretRow> DbSenderSecretStore::load_all() {
  return db::read_scope([](db::Session& s) {
    std::vector<SenderSecretRow> rows;
    for (const auto& account : s.select<models::SenderAccount>()) {
      SenderSecretRow r;
      r.id = account.id;
      for (std::size_t i = 0; i < 3; ++i) {
        r.*SECRET_COLUMNS[i].ciphertext = account.*RECORD_COLUMNS[i].ciphertext;
        r.*SECRET_COLUMNS[i].key_id = account.*RECORD_COLUMNS[i].key_id;
      }
      rows.push_back(std::move(r));
    }
    return rows;
  });
}

void DbSenderSecretStore::commit_row(const SenderSecretRow& row,
                                     const std::vector<std::size_t>& changed_columns) {
  if (changed_columns.empty()) return;
  // All indexes are checked before the session opens, so {0, 3} throws without touching pair 0.
  for (std::size_t i : changed_columns)
    if (i >= 3) throw std::out_of_range("secret column index");
  db::session_scope([&](db::Session& s) {
    // The record is fetched afresh inside the session, so fields outside the chosen pairs keep
    // their stored values. A vanished row raises an error and is not created again.
    auto account = s.get<models::SenderAccount>(row.id);
    if (!account) throw db::NoResultError("sender_account row no longer exists");
    for (std::size_t i : changed_columns) {
      (*account).*RECORD_COLUMNS[i].ciphertext = row.*SECRET_COLUMNS[i].ciphertext;
      (*account).*RECORD_COLUMNS[i].key_id = row.*SECRET_COLUMNS[i].key_id;
    }
    s.update(*account);
  });
}

}  // namespace vokmar::security
