// Gmail API message resources as the Gmail driver reads them: the JSON answer (nesting limit of
// the Gmail client), the header map, the list row and the walk of the part tree. Whatever the
// bytes, the only failure is body data that is not base64url (core::ValueError), and every text
// is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail_client/gmail_payload.h"
#include "vokmar/core/text/text.h"
#include "vokmar/mail/gmail_client.h"
#include "vokmar/mail_client/gmail_driver.h"

namespace {

void require_utf8(std::string_view s) {
  if (!vokmar::core::text::is_valid_utf8(s)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = boost::json;
  namespace gp = vokmar::core::mail_client::gmail;
  boost::system::error_code ec;
  json::parse_options options;
  options.max_depth = vokmar::mail::GMAIL_JSON_MAX_DEPTH;
  json::value v = json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec, {}, options);
  if (ec || !v.is_object()) return 0;
  const json::object& msg = v.as_object();
  const auto summary = vokmar::mail_client::GmailDriver::_summary_from_message(msg, "INBOX");
  require_utf8(summary.subject);
  require_utf8(summary.from_name);
  require_utf8(summary.date);
  auto it = msg.find("payload");
  if (it == msg.end() || !it->value().is_object()) return 0;
  for (const auto& [name, value] : gp::_headers_map(it->value().as_object())) {
    require_utf8(name);
    require_utf8(gp::_decode_mime_words(value));
  }
  gp::_BodyAccumulator acc;
  try {
    gp::_walk_parts(it->value().as_object(), acc);
  } catch (const vokmar::core::ValueError&) {
    return 0;
  }
  require_utf8(acc.text);
  require_utf8(acc.html);
  for (const auto& a : acc.attachments) {
    require_utf8(a.filename);
    if (a.mime_type.empty()) __builtin_trap();
  }
  return 0;
}
