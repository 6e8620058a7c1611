#include "vokmar/account/session_info.h"

#include <charconv>

namespace vokmar::account {

namespace json = boost::json;

namespace {

const json::value& required(const json::object& data, std::string_view key) {
  auto it = data.find(key);
  if (it == data.end()) throw SessionRecordError("missing member '" + std::string(key) + "'");
  return it->value();
}

// Python's str() of a JSON scalar, as the service's members are "taken as text".
std::string as_text(const json::value& v, std::string_view key) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  if (v.is_bool()) return v.get_bool() ? "True" : "False";
  throw SessionRecordError("member '" + std::string(key) + "' is not text");
}

std::optional<std::string> optional_text(const json::object& data, std::string_view key) {
  auto it = data.find(key);
  if (it == data.end() || it->value().is_null()) return std::nullopt;
  return as_text(it->value(), key);
}

}  // namespace

std::string normalize_status(const std::optional<std::string>& status) {
  if (status && (*status == "active" || *status == "suspended" || *status == "deleted")) return *status;
  return "active";
}

std::optional<core::DateTime> parse_iso_instant(std::string_view text) {
  std::optional<std::chrono::minutes> offset;
  std::string_view body = text;
  if (!body.empty() && (body.back() == 'Z' || body.back() == 'z')) {
    offset = std::chrono::minutes{0};
    body.remove_suffix(1);
  } else if (body.size() > 6 && (body[body.size() - 6] == '+' || body[body.size() - 6] == '-') &&
             body[body.size() - 3] == ':') {
    std::string_view off = body.substr(body.size() - 5);
    int hh = 0, mm = 0;
    auto r1 = std::from_chars(off.data(), off.data() + 2, hh);
    auto r2 = std::from_chars(off.data() + 3, off.data() + 5, mm);
    if (r1.ptr != off.data() + 2 || r2.ptr != off.data() + 5 || hh > 23 || mm > 59) return std::nullopt;
    int total = hh * 60 + mm;
    offset = std::chrono::minutes{body[body.size() - 6] == '-' ? -total : total};
    body.remove_suffix(6);
  }
  if (body.size() < 19 || body[10] != 'T') {
    if (body.size() < 19 || body[10] != ' ') return std::nullopt;
  }
  auto parsed = core::parse_stored_instant(body);
  if (!parsed) return std::nullopt;
  parsed->offset = offset.value_or(std::chrono::minutes{0});
  return parsed;
}

SessionInfo SessionInfo::from_response(const json::object& data) {
  SessionInfo info;
  info.user_id = as_text(required(data, "user_id"), "user_id");
  info.email = as_text(required(data, "email"), "email");
  const json::value& until = required(data, "valid_until");
  if (!until.is_string()) throw SessionRecordError("member 'valid_until' is not an ISO 8601 instant");
  auto parsed = parse_iso_instant(until.get_string());
  if (!parsed) throw SessionRecordError("member 'valid_until' is not an ISO 8601 instant");
  info.valid_until = *parsed;
  info.status = normalize_status(optional_text(data, "status"));
  info.zarn_account_id = optional_text(data, "zarn_account_id");
  info.organization_id = optional_text(data, "organization_id");
  info.organization_name = optional_text(data, "organization_name");
  info.role = optional_text(data, "role");
  return info;
}

json::object SessionInfo::to_dict() const {
  json::object o;
  o["user_id"] = user_id;
  o["email"] = email;
  o["valid_until"] = core::isoformat(valid_until);
  if (zarn_account_id) o["zarn_account_id"] = *zarn_account_id;
  else o["zarn_account_id"] = nullptr;
  o["status"] = status;
  if (organization_id) o["organization_id"] = *organization_id;
  if (organization_name) o["organization_name"] = *organization_name;
  if (role) o["role"] = *role;
  return o;
}

TokenPair TokenPair::from_login_response(const json::object& data) {
  TokenPair pair;
  pair.access_token = as_text(required(data, "access_token"), "access_token");
  pair.refresh_token = as_text(required(data, "refresh_token"), "refresh_token");
  if (auto type = optional_text(data, "token_type")) pair.token_type = *type;
  const json::value& expires = required(data, "expires_in");
  if (expires.is_int64()) pair.expires_in = expires.get_int64();
  else if (expires.is_uint64() && expires.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    pair.expires_in = static_cast<std::int64_t>(expires.get_uint64());
  else throw SessionRecordError("member 'expires_in' is not an integer");
  const json::value& license = required(data, "license");
  if (!license.is_object()) throw SessionRecordError("member 'license' is not an object");
  pair.license = SessionInfo::from_response(license.get_object());
  pair.organization_name = pair.license->organization_name;
  return pair;
}

}  // namespace vokmar::account
