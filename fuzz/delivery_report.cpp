// Reading delivery reports from received messages and from delivery-status texts as they come
// from outside. Whatever the bytes, nothing raises, and every recipient block comes out with its
// address and action in lower case.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vokmar/core/mail/delivery_report.h"

namespace {

bool has_ascii_capital(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

void check(const vokmar::core::mail::DeliveryReport& r) {
  if (!r.delivery_status && (!r.recipients.empty() || r.returned_message_id)) __builtin_trap();
  for (const auto& recipient : r.recipients) {
    if (has_ascii_capital(recipient.address) || has_ascii_capital(recipient.action)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core::mail;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(read_delivery_report(input));
  DeliveryReport as_status;
  as_status.delivery_status = true;
  as_status.recipients = read_delivery_status(input);
  check(as_status);
  (void)may_hold_report(input);
  return 0;
}
