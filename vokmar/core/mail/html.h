#pragma once
// The bodies of outgoing mail: the campaign HTML document and its plain-text alternative, the
// composer's HTML document, the attribution footer in both forms, the source-disclosure line
// owed to contacts found on public sites, and plain text turned into HTML. Pure functions.
//
// Every value placed inside an attribute (language code, pixel URL, waitlist URL) is escaped
// ("&", '"', "<", ">"); values without those characters stand byte for byte.

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::mail {

// The text escaped as Python's html.escape does ("&" first, so nothing is escaped twice; "'" as
// "&#x27;"), every line feed replaced by `line_break`; carriage returns stay.
std::string escape_text_lines(std::string_view text, std::string_view line_break);

// "&", "<", ">", '"' and "'" escaped (the ampersand first), then every line feed made "<br>\n".
std::string text_to_html(std::string_view text);

// The transparency line naming the public source (its domain), Italian for "it..." languages
// (also for none or empty), English otherwise; "" when `source_url` is blank.
std::string build_source_disclosure(std::string_view source_url,
                                    std::optional<std::string_view> lang = std::string_view("it"));

// The campaign HTML document: body (the cleaned rich body when it is not blank, else the escaped
// plain body), signature, rule, source line, opt-out paragraph, footer, pixel.
std::string build_email_html(std::string_view body_text, std::string_view signature_html,
                             std::string_view opt_out_text,
                             std::optional<std::string_view> tracking_pixel_url = std::nullopt,
                             std::optional<std::string_view> lang = std::string_view("en"),
                             std::optional<std::string_view> body_html = std::nullopt,
                             std::string_view vokmar_footer_html = "",
                             std::string_view source_disclosure_text = "");

// The plain-text alternative: trimmed parts joined by an empty line, no final line feed.
std::string build_email_plain(std::string_view body_text, std::string_view signature_text,
                              std::string_view opt_out_text, std::string_view vokmar_footer_text = "",
                              std::string_view source_disclosure_text = "");

// The attribution footer, styled text with a link to the waiting list.
std::string build_vokmar_footer_html(std::string_view waitlist_url);
// The attribution footer as four plain lines, the last ending in the waiting-list address.
std::string build_vokmar_footer_plain(std::string_view waitlist_url);

// The composer's HTML document: body, optional signature block, footer; no rule, source line,
// opt-out or pixel.
std::string build_compose_html(std::optional<std::string_view> body_html, std::string_view body_text,
                               std::optional<std::string_view> signature_html,
                               std::optional<std::string_view> lang = std::string_view("it"),
                               std::string_view vokmar_footer_html = "");

}  // namespace vokmar::core::mail
