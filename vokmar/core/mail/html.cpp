/*
 * Builds mail bodies by appending pieces to a string in document order, with no state kept between
 * calls. The campaign and composer documents share their opening, body and closing pieces, and
 * both take the sanitized rich body or else the escaped plain text. The disclosure line and the
 * footers are made by separate functions, and the caller passes their results in. The disclosure
 * travels as plain text and is escaped only when the HTML document is built, whereas signature and
 * footer HTML are inserted as they come.
 */
#include "vokmar/core/mail/html.h"

#include <vector>

#include "vokmar/core/language/table.h"
#include "vokmar/core/mail/sanitize.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

bool blank(std::string_view s) { return text::strip(s).empty(); }

// For attribute values: the four characters that could end the value or open markup.
std::string escape_attribute(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // A single quote passes unchanged, which is enough because the attributes built here are
      // enclosed in double quotes.
      default: out += c;
    }
  }
  return out;
}

std::string rich_or_plain_body(std::optional<std::string_view> body_html, std::string_view body_text) {
  // The choice looks at the rich body before it is sanitized: one that holds only a script is not
  // blank, so the result is an empty body and not the plain text.
  if (body_html && !blank(*body_html)) return sanitize_signature_html(*body_html);
  return text_to_html(body_text);
}

std::string language_code(std::optional<std::string_view> lang, std::string_view fallback) {
  // The fallback stands in for an absent or empty code; stripping comes afterwards, so " he-IL "
  // gives "he-IL" with its case kept.
  const std::string_view code = lang && !lang->empty() ? *lang : fallback;
  return escape_attribute(text::strip(code));
}

// These pieces only fit together in order: the first leaves the lang attribute open, kDir closes
// it and opens dir, and kBodyOpen closes that and opens a div which the caller has to close.
constexpr std::string_view kDocumentOpen = "<!DOCTYPE html>\n<html lang=\"";
constexpr std::string_view kDir = "\" dir=\"";
constexpr std::string_view kBodyOpen =
    "\">\n<body style=\"font-family:Arial,'Noto Sans',sans-serif;font-size:14px;color:#222;max-width:600px\">\n"
    "<div>";
constexpr std::string_view kDocumentClose = "\n</body>\n</html>";
constexpr std::string_view kSmallGrey = "<p style=\"font-size:11px;color:#888\">";

}  // namespace

std::string escape_text_lines(std::string_view text, std::string_view line_break) {
  std::string out;
  // An eighth more than the input leaves room for some entities; the string still grows if that is
  // too little.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      // The line break goes in unescaped, so the caller must pass finished markup.
      case '\n': out += line_break; break;
      default: out += c;
    }
  }
  return out;
}

std::string text_to_html(std::string_view text) { return escape_text_lines(text, "<br>\n"); }

std::string build_source_disclosure(std::string_view source_url, std::optional<std::string_view> lang) {
  std::string_view domain = text::strip(source_url);
  if (domain.empty()) return "";
  if (const auto at = domain.find("//"); at != std::string_view::npos) domain.remove_prefix(at + 2);
  domain = domain.substr(0, domain.find('/'));
  if (domain.starts_with("www.")) domain.remove_prefix(4);

  // Stripped and lower-cased so that " it " and "IT" match; the prefix test below also takes
  // "it-CH".
  const std::string code = text::lower(text::strip(lang && !lang->empty() ? *lang : std::string_view("it")));
  std::string line;
  if (code.starts_with("it")) {
    line = "I suoi dati di contatto professionali provengono da fonti pubblicamente accessibili (";
    // The domain is not escaped here, since this line also goes into the plain-text mail;
    // build_email_html escapes it, and doing so twice would show entities to the reader.
    line += domain;
    line +=
        ") e sono trattati sulla base del legittimo interesse (art. 6, par. 1, lett. f del GDPR) per "
        "comunicazioni commerciali tra imprese. Pu\xc3\xb2 opporsi al trattamento in qualsiasi momento "
        "rispondendo a questa email: i suoi dati saranno rimossi.";
  } else {
    line = "Your professional contact details come from publicly available sources (";
    line += domain;
    line +=
        ") and are processed on the basis of legitimate interest (Art. 6(1)(f) GDPR) for "
        "business-to-business communication. You may object at any time by replying to this email and "
        "your data will be removed.";
  }
  return line;
}

std::string build_email_html(std::string_view body_text, std::string_view signature_html,
                             std::string_view opt_out_text, std::optional<std::string_view> tracking_pixel_url,
                             std::optional<std::string_view> lang, std::optional<std::string_view> body_html,
                             std::string_view vokmar_footer_html, std::string_view source_disclosure_text) {
  std::string doc;
  doc += kDocumentOpen;
  doc += language_code(lang, "en");
  doc += kDir;
  // The direction is looked up from the caller's language, not from the fallback used for the lang
  // attribute.
  doc += language::html_dir(lang.value_or(""));
  doc += kBodyOpen;
  doc += rich_or_plain_body(body_html, body_text);
  doc += "</div>\n<br>\n<div style=\"margin-top:8px\">";
  doc += signature_html;
  doc += "</div>\n<hr style=\"border:none;border-top:1px solid #eee;margin:20px 0\">\n";
  // A blank disclosure leaves out its whole paragraph, whereas the opt-out paragraph below is
  // written even when empty.
  if (!blank(source_disclosure_text)) {
    doc += kSmallGrey;
    doc += text_to_html(source_disclosure_text);
    doc += "</p>\n";
  }
  doc += kSmallGrey;
  doc += text_to_html(opt_out_text);
  doc += "</p>\n";
  doc += vokmar_footer_html;
  doc += '\n';
  // An empty URL counts as no pixel, so no img without a source is written.
  if (tracking_pixel_url && !tracking_pixel_url->empty()) {
    doc += "<img src=\"";
    doc += escape_attribute(*tracking_pixel_url);
    doc += "\" width=\"1\" height=\"1\" alt=\"\" style=\"display:none\" />";
  }
  doc += kDocumentClose;
  return doc;
}

std::string build_email_plain(std::string_view body_text, std::string_view signature_text,
                              std::string_view opt_out_text, std::string_view vokmar_footer_text,
                              std::string_view source_disclosure_text) {
  std::vector<std::string> parts;
  // The body is added even when empty, unlike the other parts: an empty body with the signature
  // "Firma" gives "\n\nFirma".
  parts.emplace_back(text::strip(body_text));
  if (!blank(signature_text)) parts.emplace_back(text::strip(signature_text));
  if (!blank(source_disclosure_text)) parts.push_back("--\n" + std::string(text::strip(source_disclosure_text)));
  if (!blank(opt_out_text)) parts.push_back("--\n" + std::string(text::strip(opt_out_text)));
  // No "--" line is added here because build_vokmar_footer_plain already starts with one.
  if (!blank(vokmar_footer_text)) parts.emplace_back(text::strip(vokmar_footer_text));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "\n\n";
    out += parts[i];
  }
  return out;
}

std::string build_vokmar_footer_html(std::string_view waitlist_url) {
  std::string out =
      "<div style=\"margin-top:18px;padding-top:14px;border-top:1px solid #eee;font-family:Arial,sans-serif\">"
      "<div style=\"font-size:13px;color:#1A1F1C\">"
      "<span style=\"font-weight:700\">vokmar</span>"
      "<span style=\"color:#2E8B6F;font-size:10px;letter-spacing:2px;text-transform:uppercase\">&nbsp;mailing "
      "system</span>"
      "<span style=\"color:#9BAAA3;font-size:11px\">&nbsp;\xc2\xb7&nbsp;by ZARN Technologies</span>"
      "</div>"
      "<p style=\"font-size:11px;color:#888;line-height:1.5;margin:6px 0 0\">"
      "Questa email \xc3\xa8 stata spedita con vokmar, il servizio di comunicazione e marketing ai-native, GDPR "
      "e AI Act compliant di ZARN Technologies. "
      "<a href=\"";
  // The text before this ends inside the href attribute, and the text after it begins with the
  // closing quote.
  out += escape_attribute(waitlist_url);
  out +=
      "\" style=\"color:#2E8B6F\">"
      "Unisciti alla lista d'attesa"
      "</a>"
      " per essere pronto al lancio."
      "</p></div>";
  return out;
}

std::string build_vokmar_footer_plain(std::string_view waitlist_url) {
  std::string out =
      "--\nInviata con vokmar \xe2\x80\x94 Mailing System by ZARN Technologies.\n"
      "Comunicazione e marketing ai-native, GDPR e AI Act compliant.\n"
      "Unisciti alla lista d'attesa: ";
  // Plain text, so the URL is not escaped; "&" must stay "&" for the address to work.
  out += waitlist_url;
  return out;
}

std::string build_compose_html(std::optional<std::string_view> body_html, std::string_view body_text,
                               std::optional<std::string_view> signature_html,
                               std::optional<std::string_view> lang, std::string_view vokmar_footer_html) {
  std::string doc;
  doc += kDocumentOpen;
  // The fallback is Italian here but English in build_email_html.
  doc += language_code(lang, "it");
  doc += kDir;
  doc += language::html_dir(lang.value_or(""));
  doc += kBodyOpen;
  doc += rich_or_plain_body(body_html, body_text);
  doc += "</div>";
  // Without a signature the whole block is dropped, while the campaign document keeps an empty
  // one.
  if (signature_html && !blank(*signature_html)) {
    doc += "<br><div style=\"margin-top:8px\">";
    doc += *signature_html;
    doc += "</div>";
  }
  doc += '\n';
  doc += vokmar_footer_html;
  doc += kDocumentClose;
  return doc;
}

}  // namespace vokmar::core::mail
