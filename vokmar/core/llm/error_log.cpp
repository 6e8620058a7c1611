/*
 * Turns an exception from a model call into log fields, the exception type first. A status error
 * is reduced to its status, short code and type tokens and the length of the message, so the
 * provider's wording stays out of the log. For other exceptions the first 200 characters of their
 * text are logged.
 */
#include "vokmar/core/llm/error_log.h"

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::llm {

namespace json = boost::json;

namespace {

constexpr std::size_t TOKEN_MAX = 64;

// Rejects rather than shortens: a 65th byte, a space or a single upper-case letter drops the whole
// value.
bool is_token(std::string_view s) {
  if (s.empty() || s.size() > TOKEN_MAX) return false;
  for (const char c : s) {
    // Providers' codes are lower-case identifiers ("context_length_exceeded"); a name or a
    // company written in a prompt rarely is.
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// A code or type as a short token; anything else (free text, an object) is left out.
std::optional<std::string> token_of(const json::value* v) {
  if (!v) return std::nullopt;
  // A numeric code is kept as its digits, 429 as "429". Boost.JSON parses an integer as unsigned
  // only when it is too large for int64, hence the second test.
  if (v->is_int64()) return std::to_string(v->as_int64());
  if (v->is_uint64()) return std::to_string(v->as_uint64());
  if (v->is_string() && is_token(v->as_string())) return std::string(v->as_string());
  return std::nullopt;
}

std::int64_t code_points(std::string_view s) {
  std::int64_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "è!" is the bytes C3 A8
  // 21 and gives 2.
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void add_status_fields(core::log::Event& out, const APIStatusError& e) {
  out.emplace_back("status", static_cast<std::int64_t>(e.status()));
  std::optional<std::string> code, type;
  std::optional<std::int64_t> message_chars;
  boost::system::error_code ec;
  // The error_code overload keeps a body that is not JSON, such as an HTML page, from throwing
  // while an error is being logged.
  const json::value doc = json::parse(e.body(), ec);
  if (!ec && doc.is_object()) {
    const json::value* err = doc.as_object().if_contains("error");
    if (err && err->is_object()) {
      const json::object& o = err->as_object();
      code = token_of(o.if_contains("code"));
      type = token_of(o.if_contains("type"));
      if (const json::value* m = o.if_contains("message"); m && m->is_string())
        message_chars = code_points(m->as_string());
    } else if (err && err->is_string()) {
      message_chars = code_points(err->as_string());
    }
  }
  if (code) out.emplace_back("error_code", *code);
  if (type) out.emplace_back("error_type", *type);
  // With no message found, the whole body is measured instead: {"error":"overloaded"} gives 10,
  // but a plain-text body of 300 characters gives 300.
  out.emplace_back("message_chars", message_chars.value_or(code_points(e.body())));
}

}  // namespace

core::log::Event llm_error_log_fields(const std::exception& error) {
  core::log::Event out;
  const auto* typed = dynamic_cast<const core::Error*>(&error);
  // An exception outside core::Error has no type_name to ask, so it is logged under the general
  // name.
  out.emplace_back("exc_type", std::string(typed ? typed->type_name() : "Exception"));
  if (const auto* status = dynamic_cast<const APIStatusError*>(&error))
    add_status_fields(out, *status);
  else
    out.emplace_back("error", std::string(core::text::head(std::string_view(error.what()), 200)));
  return out;
}

}  // namespace vokmar::core::llm
