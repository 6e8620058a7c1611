// What an SMTP server sends, as the client reads it: reply lines (each either parsed into a code
// and its text or refused with SmtpProtocolError), the extensions of an EHLO reply made of them,
// and the envelope form of an address taken from the same bytes. Whatever the bytes, codes have
// three digits (0 to 999), extension keywords are upper-case and listed once, and an envelope address never
// carries a byte that could end or extend a command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "vokmar/core/mail/smtp_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mail = vokmar::core::mail;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string ehlo_text;
  std::size_t start = 0;
  for (int n = 0; n < 200 && start <= input.size(); ++n) {
    const std::size_t end = input.find('\n', start);
    const std::string_view line = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    try {
      const mail::SmtpReplyLine parsed = mail::parse_reply_line(line);
      if (parsed.code < 0 || parsed.code > 999) std::abort();
      if (!ehlo_text.empty()) ehlo_text += '\n';
      ehlo_text += parsed.text;
    } catch (const mail::SmtpProtocolError&) {
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  std::set<std::string> seen;
  for (const std::string& keyword : mail::ehlo_keywords(ehlo_text)) {
    if (!seen.insert(keyword).second) std::abort();
    for (char c : keyword)
      if (c >= 'a' && c <= 'z') std::abort();
  }
  (void)mail::ehlo_parameters(ehlo_text, "AUTH");
  (void)mail::ehlo_parameters(ehlo_text, "SIZE");

  try {
    const mail::EnvelopeAddress address = mail::envelope_address(input);
    for (char c : address.address) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7f || c == '<' || c == '>' || c == ' ') std::abort();
    }
  } catch (const mail::EnvelopeAddressError&) {
  }
  return 0;
}
