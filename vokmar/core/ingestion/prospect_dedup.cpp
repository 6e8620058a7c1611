/*
 * Judges the addresses of one batch one by one: trim, validate, then compare with those already
 * accepted. Use one object per batch, since the set of accepted addresses is never cleared.
 */
#include "vokmar/core/ingestion/prospect_dedup.h"

#include "vokmar/core/ingestion/email_validation.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::ingestion {

AddressDeduplicator::Verdict AddressDeduplicator::check(std::string_view email) {
  const std::string_view raw = text::strip(email);
  auto normalised = validate_email_address(raw);
  if (!normalised) {
    std::string reason = "email invalida: ";
    text::append_py_repr(reason, raw);
    log::debug("ingestion.validation.rejected",
               {{"reason", "invalid_email"}, {"email_len", text::length(raw)}});
    return {false, std::move(reason)};
  }
  // A single insert both tests and records the address. It stores a copy, so the accepted string
  // can still be moved out below.
  if (!seen_.insert(*normalised).second) {
    log::debug("ingestion.validation.rejected",
               {{"reason", "duplicate"}, {"email_len", text::length(*normalised)}});
    return {false, "duplicato: " + *normalised};
  }
  return {true, std::move(*normalised)};
}

void AddressDeduplicator::log_complete(std::size_t n_valid, std::size_t n_rejected) {
  log::info("ingestion.validation.complete", {{"valid", n_valid}, {"rejected", n_rejected}});
}

}  // namespace vokmar::core::ingestion
