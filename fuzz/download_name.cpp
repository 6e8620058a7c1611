// An attachment's name and type as a received mail gives them: the safe name, its
// Content-Disposition and the served type, which may not crash and must keep their promises
// whatever the sender wrote (input split at its first NUL byte: name, then type).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vokmar/core/mail_client/download_name.h"
#include "vokmar/core/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = text.find('\0');
  const std::string_view name = text.substr(0, nul);
  const std::string_view type = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);

  const std::string safe = mail_client::sanitize_filename(name);
  if (safe.empty() || !text::is_valid_utf8(safe) || safe.front() == '.' || safe.back() == '.') std::abort();
  for (char32_t cp : text::to_code_points(safe))
    if (cp == '"' || cp == '\\' || cp == '/' || cp == ';' || !text::is_printable(cp)) std::abort();
  const std::string header = mail_client::content_disposition(safe);
  for (unsigned char c : header)
    if (c < 0x20 || c >= 0x7F) std::abort();  // a header value of printable ASCII only
  const std::string served = mail_client::served_media_type(type);
  for (unsigned char c : served)
    if (c <= 0x20 || c >= 0x7F || c == ';' || c == '"') std::abort();
  return 0;
}
