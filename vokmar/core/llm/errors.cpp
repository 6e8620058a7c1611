/*
 * Turns an HTTP error answer into a typed exception and reads what the program needs from its
 * body. throw_status_error picks the class; the constructor builds the what() text once, from the
 * status and the service's message, and keeps the raw body and Retry-After header.
 * retry_after_seconds parses those two only when asked. Bodies are parsed without exceptions, so
 * one that is not JSON simply yields no message and no wait.
 */
#include "vokmar/core/llm/errors.h"

#include <cmath>
#include <limits>

#include <boost/json.hpp>

#include "vokmar/core/text/text.h"

namespace vokmar::core::llm {

namespace json = boost::json;

namespace {

// The service's own error message, `error.message` (or a text `error`), cut to 200 code points.
std::optional<std::string> service_message(const std::string& body) {
  boost::system::error_code ec;
  json::value doc = json::parse(body, ec);
  if (ec || !doc.is_object()) return std::nullopt;
  const json::value* err = doc.as_object().if_contains("error");
  if (!err) return std::nullopt;
  // Starts at `error` itself, so {"error":"busy"} gives "busy"; when it is an object, the pointer
  // moves on to its `message`. A missing, empty or non-text message gives none, and the error text
  // then ends after the status.
  const json::value* msg = err;
  if (err->is_object()) msg = err->as_object().if_contains("message");
  if (!msg || !msg->is_string() || msg->as_string().empty()) return std::nullopt;
  return std::string(text::head(std::string_view(msg->as_string()), 200));
}

std::string status_text(long status, const std::string& body) {
  std::string s = "Error code: " + std::to_string(status);
  if (auto m = service_message(body)) s += " - " + *m;
  return s;
}

std::optional<std::int64_t> whole_seconds(double value) {
  // These values must be refused before the cast, because converting a NaN or an out-of-range
  // double to an integer is undefined. Accepted values round up, so 2.1 becomes 3 and the caller
  // never waits less than announced.
  if (!std::isfinite(value) || value < 0 || value > 1e12) return std::nullopt;
  return static_cast<std::int64_t>(std::ceil(value));
}

}  // namespace

std::string_view route_name(LLMRoute route) noexcept {
  return route == LLMRoute::gateway ? "gateway" : "direct";
}

// The base class is initialised before the members, so status_text reads `body` before it is moved
// into body_.
APIStatusError::APIStatusError(LLMRoute route, long status, std::string body,
                               std::optional<std::string> retry_after_header)
    : APIError(status_text(status, body), route),
      status_(status),
      body_(std::move(body)),
      retry_after_header_(std::move(retry_after_header)) {}

std::optional<std::int64_t> RateLimitError::retry_after_seconds() const {
  if (const auto& h = retry_after_header()) {
    std::string_view v = text::strip(*h);
    // Twelve digits at most keeps std::stoll within range. " 30 " gives 30, while "1.5", "-1" or a
    // date fails the test and the body is tried instead.
    bool digits = !v.empty() && v.size() <= 12;
    for (char c : v) digits = digits && c >= '0' && c <= '9';
    if (digits) return std::stoll(std::string(v));
  }
  boost::system::error_code ec;
  json::value doc = json::parse(body(), ec);
  if (ec || !doc.is_object()) return std::nullopt;
  const json::value* v = doc.as_object().if_contains("error");
  // Goes down one level per key, from `error` to `metadata` to the wait itself; a level that is
  // missing or not an object ends the search with none.
  for (const char* key : {"metadata", "retry_after_seconds"}) {
    if (!v || !v->is_object()) return std::nullopt;
    v = v->as_object().if_contains(key);
  }
  if (!v) return std::nullopt;
  if (v->is_int64()) return whole_seconds(static_cast<double>(v->as_int64()));
  if (v->is_uint64()) return whole_seconds(static_cast<double>(v->as_uint64()));
  if (v->is_double()) return whole_seconds(v->as_double());
  if (v->is_string()) {
    if (auto d = text::parse_py_float(std::string_view(v->as_string()))) return whole_seconds(*d);
  }
  return std::nullopt;
}

void throw_status_error(LLMRoute route, long status, std::string body,
                        std::optional<std::string> retry_after_header) {
  if (status == 429) throw RateLimitError(route, status, std::move(body), std::move(retry_after_header));
  throw APIStatusError(route, status, std::move(body), std::move(retry_after_header));
}

}  // namespace vokmar::core::llm
