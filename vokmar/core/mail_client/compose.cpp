#include "vokmar/core/mail_client/compose.h"

#include "vokmar/core/text/text.h"

namespace vokmar::core::mail_client {

namespace {

// A received subject as one header line: unfolded, every other control character but the tab
// dropped.
std::string one_line(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto u = static_cast<unsigned char>(value[i]);
    if (u == '\r' || u == '\n') {
      std::size_t next = i + 1;
      if (u == '\r' && next < value.size() && value[next] == '\n') ++next;
      if (next < value.size() && (value[next] == ' ' || value[next] == '\t')) i = next - 1;
      continue;
    }
    if ((u < 0x20 && u != '\t') || u == 0x7f) continue;
    out += value[i];
  }
  return out;
}

}  // namespace

std::string compose_subject(std::string_view typed, const std::optional<std::string>& answered_subject) {
  const std::string_view trimmed = text::strip(typed);
  if (!answered_subject) return std::string(trimmed);
  const std::string base = trimmed.empty() ? one_line(*answered_subject) : std::string(trimmed);
  if (text::lower(base).starts_with("re:")) return base;
  return "Re: " + base;
}

std::optional<std::string> unfolded_header_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n') {
      std::size_t next = i + 1;
      if (c == '\r' && next < value.size() && value[next] == '\n') ++next;
      if (next < value.size() && (value[next] == ' ' || value[next] == '\t')) {
        i = next - 1;
        continue;
      }
      return std::nullopt;
    }
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return std::nullopt;
    out += c;
  }
  return out;
}

std::optional<ThreadHeaders> thread_headers(std::string_view message_id, std::string_view references) {
  const std::optional<std::string> id = unfolded_header_value(message_id);
  if (!id || id->empty()) return std::nullopt;
  const std::optional<std::string> refs = unfolded_header_value(references);
  ThreadHeaders out;
  out.in_reply_to = *id;
  const std::string_view kept = refs ? text::strip(*refs) : std::string_view();
  out.references = kept.empty() ? *id : std::string(kept) + " " + *id;
  return out;
}

std::string pick_signature(const std::optional<std::string>& signature_text,
                           const std::optional<std::string>& default_signature) {
  if (signature_text && !signature_text->empty()) return std::string(text::strip(*signature_text));
  if (default_signature && !default_signature->empty()) return std::string(text::strip(*default_signature));
  return {};
}

std::string signed_body(std::string body, std::string_view signature) {
  if (signature.empty()) return body;
  if (body.empty()) return std::string(signature);
  body += "\n\n";
  body += signature;
  return body;
}

}  // namespace vokmar::core::mail_client
