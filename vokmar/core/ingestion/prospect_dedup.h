#pragma once
// Validation and de-duplication of the e-mail addresses of one batch of imported prospect rows:
// every row ends up either valid, holding its normalised address, or rejected with an Italian
// reason ("email invalida: " and the value quoted, or "duplicato: " and the address).

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vokmar::core::ingestion {

// The decision for one row after another of a single batch. Keeps the normalised addresses of
// the rows accepted so far; an invalid row never enters that set. Logs one debug event
// "ingestion.validation.rejected" per refusal, with lengths only.
class AddressDeduplicator {
 public:
  struct Verdict {
    bool accepted = false;
    // The normalised address when accepted, else the reason for the refusal.
    std::string text;
  };

  // `email` is the row's e-mail text (empty when the row has none); it is trimmed first.
  Verdict check(std::string_view email);

  // Logs "ingestion.validation.complete" with the counts of one batch.
  static void log_complete(std::size_t n_valid, std::size_t n_rejected);

 private:
  std::unordered_set<std::string> seen_;
};

// A row of an import: a field's text by name (the empty text when missing), a field set by name,
// and the reason under which the row is turned away.
template <class Row>
concept ProspectRow = requires(Row row, const Row crow, std::string value) {
  { crow.get(std::string_view{}) } -> std::convertible_to<std::string_view>;
  row.set(std::string_view{}, std::move(value));
  row.reject_reason = std::move(value);
};

// Splits `rows` into valid rows, in input order, whose `email_field` now holds the normalised
// address, and rejected rows carrying their reason; the first row with an address stays valid and
// every later one is a duplicate. `Result` has the lists `valid` and `rejected` and the counts
// `n_valid` and `n_rejected`. Rows are moved, never copied; a bad row never throws.
template <class Result, ProspectRow Row>
Result validate_and_dedup(std::vector<Row> rows, std::string_view email_field = "email") {
  Result result;
  AddressDeduplicator dedup;
  for (Row& row : rows) {
    auto verdict = dedup.check(std::string_view(row.get(email_field)));
    if (verdict.accepted) {
      row.set(email_field, std::move(verdict.text));
      result.valid.push_back(std::move(row));
    } else {
      row.reject_reason = std::move(verdict.text);
      result.rejected.push_back(std::move(row));
    }
  }
  result.n_valid = result.valid.size();
  result.n_rejected = result.rejected.size();
  AddressDeduplicator::log_complete(result.n_valid, result.n_rejected);
  return result;
}

}  // namespace vokmar::core::ingestion
