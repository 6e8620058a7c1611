/*
 * Recognises delivery reports and automatic replies. For a report, read_delivery_report parses the
 * message, walk gathers the interesting parts in a Found, and report_of turns the status part into
 * recipient records. When the message itself has no status part, the messages enclosed in it are
 * searched in turn. Found holds plain pointers into the parsed tree, so the parsed message must
 * outlive it. The sender and header checks work on strings alone.
 */
#include "vokmar/core/mail/delivery_report.h"

#include <gmime/gmime.h>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail/gmime_reader.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {

namespace {

using gmime::content_type_of;
using gmime::GPtr;
using gmime::lower_ascii;

// Returns a view into the caller's text, which must outlive it. Line feeds are not removed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "rfc822; <user@host>" -> "user@host", lower-cased.
std::string recipient_address(std::string_view value) {
  if (const std::size_t semi = value.find(';'); semi != std::string_view::npos) value = value.substr(semi + 1);
  value = trim(value);
  if (value.size() >= 2 && value.front() == '<' && value.back() == '>') value = trim(value.substr(1, value.size() - 2));
  return lower_ascii(value);
}

// A part's bytes as text whatever the library made of it: a plain part's body, or a message part
// written out whole (some readers make message/delivery-status one).
std::string object_text(GMimeObject* part) {
  if (GMIME_IS_PART(part)) {
    try {
      return gmime::part_bytes(GMIME_PART(part));
    } catch (const ValueError&) {
      // A body that cannot be read counts as empty: the message is still reported as a delivery
      // report, but without recipients.
      return {};
    }
  }
  if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (!inner) return {};
    // The library allocates this text, so it is copied before being freed; g_free accepts null.
    char* written = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
    std::string out = written ? written : "";
    g_free(written);
    return out;
  }
  return {};
}

// Gives the header's value with its angle brackets; a missing or blank header gives none.
std::optional<std::string> message_id_of(GMimeMessage* message) {
  if (!message) return std::nullopt;
  const std::optional<std::string> raw = gmime::first_header(GMIME_OBJECT(message), "message-id");
  if (!raw) return std::nullopt;
  std::string id(trim(*raw));
  if (id.empty()) return std::nullopt;
  return id;
}

struct Found {
  GMimeObject* status = nullptr;
  std::optional<std::string> returned_id;
  std::vector<GMimeMessage*> enclosed;  // message/rfc822 parts met on the way
};

// Bounds the recursion on deeply nested mail: a part at depth 16 is still looked at, one at 17 is
// ignored.
constexpr int kMaxDepth = 16;

void walk(GMimeObject* part, Found& f, int depth, bool in_digest) {
  if (!part || depth > kMaxDepth) return;
  const std::string type = content_type_of(part, in_digest);
  if (GMIME_IS_MULTIPART(part)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(part);
    // Passed down because a part of a digest without a Content-Type is message/rfc822 by default,
    // not text/plain.
    const bool digest = type == "multipart/digest";
    const int count = g_mime_multipart_get_count(multipart);
    for (int k = 0; k < count; ++k) walk(g_mime_multipart_get_part(multipart, k), f, depth + 1, digest);
    return;
  }
  // Has to come before the message-part test below, or a status part read as a message would be
  // filed among the enclosed ones. The first status part wins.
  if (type == "message/delivery-status" || type == "message/global-delivery-status") {
    if (!f.status) f.status = part;
    return;
  }
  if (type == "text/rfc822-headers" || type == "message/global-headers") {
    if (!f.returned_id) {
      const std::string headers = object_text(part);
      // A header block parses as a message without a body. If it has no Message-ID, a later part
      // may still supply one.
      if (GPtr<GMimeMessage> parsed = gmime::parse_message(headers)) f.returned_id = message_id_of(parsed.get());
    }
    return;
  }
  if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    // Noted but not entered, so a status part inside it is not taken for the outer message's own.
    if (inner) f.enclosed.push_back(inner);
  }
}

DeliveryReport report_of(const Found& f, std::optional<std::string> returned_id) {
  DeliveryReport report;
  report.delivery_status = true;
  report.recipients = read_delivery_status(object_text(f.status));
  report.returned_message_id = std::move(returned_id);
  return report;
}

}  // namespace

bool _is_bounce_sender(std::string_view from_email) {
  if (from_email.empty()) return false;
  const std::string lowered = text::lower(from_email);
  // Without an at-sign the whole text counts as the local part. A fragment may match anywhere in
  // it, and has to be lower case to match.
  const std::string_view local = std::string_view(lowered).substr(0, lowered.find('@'));
  for (std::string_view fragment : _BOUNCE_SENDER_LOCALS)
    if (local.find(fragment) != std::string_view::npos) return true;
  return false;
}

// Blank lines separate the blocks, and a block counts once it has one of the four fields known
// here. "Reporting-MTA: dns; a", a blank line, then "Final-Recipient: rfc822; U@D" and "Status:
// 5.1.1 (x)" give one recipient, u@d with status 5.1.1; the first block is dropped.
std::vector<ReportRecipient> read_delivery_status(std::string_view text) {
  std::vector<ReportRecipient> out;
  ReportRecipient current;
  bool in_block = false;
  std::string field_name, field_value;
  // A field is evaluated when the next one starts or the block ends, because continuation lines
  // may still add to it.
  auto close_field = [&] {
    if (field_name.empty()) return;
    const std::string name = lower_ascii(trim(field_name));
    const std::string_view value = trim(field_value);
    if (name == "final-recipient") {
      current.address = recipient_address(value);
      in_block = true;
    } else if (name == "original-recipient") {
      // Fills in an address that is still empty, while Final-Recipient overwrites, so the final
      // one wins in either order.
      if (current.address.empty()) current.address = recipient_address(value);
      in_block = true;
    } else if (name == "action") {
      std::string_view action = value;
      if (const std::size_t blank = action.find_first_of(" \t;("); blank != std::string_view::npos)
        action = action.substr(0, blank);
      current.action = lower_ascii(action);
      in_block = true;
    } else if (name == "status") {
      std::string_view status = value;
      if (const std::size_t blank = status.find_first_of(" \t;("); blank != std::string_view::npos)
        status = status.substr(0, blank);
      current.status = std::string(status);
      in_block = true;
    }
    field_name.clear();
    field_value.clear();
  };
  auto close_block = [&] {
    close_field();
    if (in_block) out.push_back(std::move(current));
    // The move leaves the old record in an unspecified state, so the next block starts from a new
    // one.
    current = ReportRecipient{};
    in_block = false;
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim(line).empty()) {
      close_block();
    } else if (line.front() == ' ' || line.front() == '\t') {
      // A folded line is joined with one space; with no field open it is ignored.
      if (!field_name.empty()) field_value.append(" ").append(trim(line));
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      close_field();
      field_name = std::string(line.substr(0, colon));
      field_value = std::string(line.substr(colon + 1));
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  // Closes a last block that no blank line follows. If one did, nothing is open and nothing is
  // added.
  close_block();
  return out;
}

DeliveryReport read_delivery_report(std::string_view message_bytes) {
  if (message_bytes.empty()) return {};
  GPtr<GMimeMessage> message = gmime::parse_message(message_bytes);
  if (!message) return {};
  Found top;
  walk(g_mime_message_get_mime_part(message.get()), top, 0, false);
  if (top.status) {
    std::optional<std::string> id = top.returned_id;
    // The returned header block is preferred; the first enclosed message stands in when that gave
    // no id.
    if (!id && !top.enclosed.empty()) id = message_id_of(top.enclosed.front());
    return report_of(top, std::move(id));
  }
  // A report forwarded whole inside a wrapper message.
  for (GMimeMessage* enclosed : top.enclosed) {
    Found inner;
    // Goes one wrapper deep: messages enclosed in this one can supply the id but are not searched
    // for a report.
    walk(g_mime_message_get_mime_part(enclosed), inner, 1, false);
    if (!inner.status) continue;
    std::optional<std::string> id = inner.returned_id;
    if (!id && !inner.enclosed.empty()) id = message_id_of(inner.enclosed.front());
    return report_of(inner, std::move(id));
  }
  return {};
}

bool may_hold_report(std::string_view content_type) {
  return lower_ascii(trim(content_type)).starts_with("multipart/");
}

bool marks_auto_reply(const std::optional<std::string>& auto_submitted, const std::optional<std::string>& x_autoreply,
                      const std::optional<std::string>& precedence) {
  if (auto_submitted) {
    std::string_view value = *auto_submitted;
    if (const std::size_t semi = value.find(';'); semi != std::string_view::npos) value = value.substr(0, semi);
    const std::string token = lower_ascii(trim(value));
    // "auto-replied; x" is cut to "auto-replied" and counts. "no" does not settle the matter, as
    // the other two headers are still looked at.
    if (!token.empty() && token != "no") return true;
  }
  // Its presence is enough, whatever the value.
  if (x_autoreply) return true;
  return precedence && lower_ascii(trim(*precedence)) == "auto_reply";
}

}  // namespace vokmar::core::mail
