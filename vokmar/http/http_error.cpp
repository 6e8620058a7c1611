/*
 * Keeps a status and a JSON detail, and derives the error's message from the detail: a string as
 * it stands, anything else as compact JSON.
 */
#include "vokmar/http/http_error.h"

#include "vokmar/core/text/json_text.h"

namespace vokmar::http {
namespace {

std::string message_of(const boost::json::value& detail) {
  if (detail.is_string()) return std::string(detail.as_string());
  return core::text::json::dumps_compact_utf8(detail);
}

}  // namespace

// The message is built from detail before the move, because the base class is initialised ahead of
// the members.
HttpError::HttpError(unsigned status, boost::json::value detail)
    : core::Error(message_of(detail)), status_(status), detail_(std::move(detail)) {}

}  // namespace vokmar::http
