#pragma once
// SenderSecretStore over the sender_account table of the process database: reads the id and the
// six secret columns of every row; each commit_row is its own unit of work that changes only the
// named column pairs of that row.

#include "vokmar/security/migration.h"

namespace vokmar::security {

class DbSenderSecretStore : public SenderSecretStore {
 public:
  std::vector<SenderSecretRow> load_all() override;
  void commit_row(const SenderSecretRow& row, const std::vector<std::size_t>& changed_columns) override;
};

}  // namespace vokmar::security
