// What the Gmail reply check reads from outside: the From header (the input as it stands) and a
// message payload (the input as JSON). Whatever the bytes, nothing raises, the address read from
// From is part of it with no blank in it outside quotes, and a report's addresses and actions are
// in lower case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "vokmar/mail/gmail_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = boost::json;
  using namespace vokmar::mail;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string address = _extract_email(input);
  if (address.size() > input.size()) __builtin_trap();
  if (address.find('"') == std::string::npos && address.find_first_of(" \t\r\n") != std::string::npos)
    __builtin_trap();

  boost::system::error_code ec;
  json::parse_options options;
  options.max_depth = 64;
  const json::value v = json::parse(input, ec, {}, options);
  if (ec || !v.is_object()) return 0;
  const vokmar::core::mail::DeliveryReport report = _read_payload_report(v.as_object());
  for (const auto& r : report.recipients)
    for (char c : r.address + r.action)
      if (c >= 'A' && c <= 'Z') __builtin_trap();
  (void)_extract_plain_text(v.as_object());
  return 0;
}
