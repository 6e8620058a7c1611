// Whether a click target is a link of a sent mail, on any target, plain body and rich body (the
// input split at its first two zero bytes): never fails; a target it accepts is a web address
// and stands among the plain body's links or the cleaned rich body's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/core/mail/sanitize.h"
#include "vokmar/core/mail/sent_links.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

std::string_view take(std::string_view& rest) {
  const std::size_t zero = rest.find('\0');
  const std::string_view piece = rest.substr(0, zero);
  rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core::mail;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view target = take(rest);
  const std::string_view body = take(rest);
  const std::string_view body_html = rest;
  const auto plain = plain_text_links(body);
  for (const auto& link : plain)
    if (!is_web_address(link) || body.find(link) == std::string_view::npos) fail();
  if (!is_link_of_sent_mail(target, body, body_html)) return 0;
  if (!is_web_address(target)) fail();
  if (std::find(plain.begin(), plain.end(), target) != plain.end()) return 0;
  const auto hrefs = link_hrefs(sanitize_signature_html(body_html));
  if (std::find(hrefs.begin(), hrefs.end(), target) == hrefs.end()) fail();
  return 0;
}
