#pragma once
// Removal of e-mail addresses from log output. Every white-space-delimited token that holds an
// at-sign is replaced whole by EMAIL_PLACEHOLDER (handles such as "@team" excepted); only the
// brackets, quotes and punctuation at the token's ends survive. Pure functions, no shared state.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/log/log.h"

namespace vokmar::core::log::redaction {

// Takes the place of every redacted address. It holds no at-sign, so redacting twice changes
// nothing.
inline constexpr std::string_view EMAIL_PLACEHOLDER = "[indirizzo]";

// Containers are followed to this depth; deeper values become their redacted representation.
inline constexpr int MAX_DEPTH = 6;

// Redacts one text (one forward pass, linear in its length). An empty text comes back empty; a
// text is returned equal whenever nothing was replaced. Works on arbitrary bytes: bytes that are
// not valid UTF-8 outside the replaced tokens come back unchanged.
std::string redact_emails(std::string_view text);
std::string redact_emails(const std::string& text);
std::string redact_emails(const char* text);
// An absent text is given back absent.
std::optional<std::string> redact_emails(const std::optional<std::string>& text);

// Appends the redaction of `text` to `out`; returns false (appending nothing) when the text holds
// no token to replace, so that callers can keep the original without copying.
bool redact_emails_into(std::string_view text, std::string& out);

// The processor of the structured-log chain: a new event with every address in keys and values
// replaced, keys in the input's order; the input is not changed. The top-level values of
// `mailbox`, `msg_id`, `message_id` and `account` are kept verbatim. Keys that collide after
// redaction get "-2", "-3", ... appended (one counter per base key), so no entry is lost.
log::Event redact_log_event(std::string_view method_name, const log::Event& event);

// One log value redacted as inside an event (depth 0 for a top-level value).
log::Value redact_value(const log::Value& value, int depth = 0);

}  // namespace vokmar::core::log::redaction
