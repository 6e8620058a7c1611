#include "vokmar/core/mail_client/gmail_payload.h"

#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/mail_client/headers.h"
#include "vokmar/core/text/charset.h"
#include "vokmar/core/text/rfc2047.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"

namespace vokmar::core::mail_client::gmail {

namespace json = boost::json;

namespace {

const json::object& object_member(const json::object& o, std::string_view key) {
  static const json::object empty;
  const json::value* v = json_field(o, key);
  return v && v->is_object() ? v->as_object() : empty;
}

void walk(const json::object& part, _BodyAccumulator& acc, int depth) {
  if (depth > MAX_WALK_DEPTH) return;
  const std::string mime = json_text(json_field(part, "mimeType"));
  const std::string filename = json_text(json_field(part, "filename"));
  const json::object& body = object_member(part, "body");
  const std::string attachment_id = json_text(json_field(body, "attachmentId"));
  const std::string data = json_text(json_field(body, "data"));
  if (!filename.empty() && !attachment_id.empty()) {
    acc.attachments.push_back(MailAttachmentInfo{.part_id = attachment_id,
                                                 .filename = filename,
                                                 .mime_type = mime.empty() ? "application/octet-stream" : mime,
                                                 .size = json_int(body, "size")});
  } else if (mime == "text/plain" && !data.empty() && acc.text.empty()) {
    acc.text = _decode_b64url_text(data);
  } else if (mime == "text/html" && !data.empty() && acc.html.empty()) {
    acc.html = _decode_b64url_text(data);
  }
  const json::value* parts = json_field(part, "parts");
  if (!parts || !parts->is_array()) return;
  for (const json::value& child : parts->as_array())
    if (child.is_object()) walk(child.as_object(), acc, depth + 1);
}

}  // namespace

int _role_rank(std::string_view role) {
  for (std::size_t i = 0; i < _SYSTEM_LABELS.size(); ++i)
    if (_SYSTEM_LABELS[i].role == role) return static_cast<int>(i);
  return 99;
}

const LabelInfo* _system_label(std::string_view id) {
  for (const LabelInfo& l : _SYSTEM_LABELS)
    if (l.id == id) return &l;
  return nullptr;
}

const json::value* json_field(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}

std::string json_text(const json::value* v) {
  if (!v) return {};
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_int64()) return std::to_string(v->as_int64());
  if (v->is_uint64()) return std::to_string(v->as_uint64());
  return {};
}

std::int64_t json_int(const json::object& o, std::string_view key) {
  const json::value* v = json_field(o, key);
  if (!v) return 0;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return v->as_uint64() > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v->as_uint64());
  if (v->is_double()) {
    const double d = v->as_double();
    return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<std::int64_t>(d) : 0;
  }
  if (v->is_string()) return text::parse_py_int_in_range(std::string(v->as_string())).value_or(0);
  return 0;
}

std::string _decode_b64url_bytes(std::string_view data) {
  std::string padded(data);
  padded.append((4 - data.size() % 4) % 4, '=');
  return crypto::base64::decode_lenient(padded);
}

std::string _decode_b64url_text(std::string_view data) { return text::to_valid_utf8(_decode_b64url_bytes(data)); }

std::string _decode_mime_words(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return std::string(value);
  const auto pieces = text::rfc2047::split_header(value);
  if (!pieces) return std::string(value);
  std::string out;
  for (const text::rfc2047::HeaderPiece& piece : *pieces) {
    if (!piece.charset) {
      out += piece.bytes;
      continue;
    }
    const std::optional<std::string> decoded = text::charset::decode_strict(piece.bytes, *piece.charset);
    if (!decoded) return std::string(value);
    out += *decoded;
  }
  return out;
}

std::map<std::string, std::string> _headers_map(const json::object& payload) {
  std::map<std::string, std::string> out;
  const json::value* headers = json_field(payload, "headers");
  if (!headers || !headers->is_array()) return out;
  for (const json::value& h : headers->as_array()) {
    if (!h.is_object()) continue;
    const json::value* name = json_field(h.as_object(), "name");
    if (!name || !name->is_string()) continue;
    out[text::lower(std::string(name->as_string()))] = json_text(json_field(h.as_object(), "value"));
  }
  return out;
}

std::pair<std::string, std::string> _parse_from(std::string_view from_header) {
  auto [name, addr] = parse_mailbox_raw_name(from_header);
  return {_decode_mime_words(name), std::move(addr)};
}

std::vector<std::string> _parse_address_list(std::string_view header_value) {
  if (header_value.empty()) return {};
  return parse_address_list(header_value);
}

std::string _iso_date(const json::object& msg, const std::map<std::string, std::string>& headers) {
  const json::value* v = json_field(msg, "internalDate");
  std::optional<std::int64_t> ms;
  if (v) {
    if (v->is_string() && !v->as_string().empty()) {
      ms = text::parse_py_int_in_range(std::string(v->as_string()));
    } else if (v->is_int64() && v->as_int64() != 0) {
      ms = v->as_int64();
    } else if (v->is_uint64() && v->as_uint64() != 0 && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      ms = static_cast<std::int64_t>(v->as_uint64());
    } else if (v->is_double() && v->as_double() != 0 && std::isfinite(v->as_double()) &&
               std::fabs(v->as_double()) < 9e15) {
      ms = static_cast<std::int64_t>(v->as_double());
    }
  }
  // Instants between the years 1 and 9999 only; others fall back to the Date header.
  constexpr std::int64_t kMinMs = -62135596800000LL, kMaxMs = 253402300799999LL;
  if (ms && *ms >= kMinMs && *ms <= kMaxMs)
    return isoformat(utc_datetime(Instant(std::chrono::milliseconds(*ms))));
  auto it = headers.find("date");
  return parse_date_iso(it == headers.end() ? std::string_view() : std::string_view(it->second));
}

void _walk_parts(const json::object& payload, _BodyAccumulator& acc) { walk(payload, acc, 0); }

}  // namespace vokmar::core::mail_client::gmail
