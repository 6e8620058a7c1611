/*
 * Looks codes up in the constant tables and reduces a raw language code to its primary part. The
 * lookups compare exactly, so raw input has to pass through primary_code first, as is_rtl does.
 */
#include "vokmar/core/language/table.h"

#include "vokmar/core/text/text.h"

namespace vokmar::core::language {

bool is_supported(std::string_view code) noexcept {
  // Binary search relies on SUPPORTED_LANGS being sorted at compile time; LANG_NAMES keeps its
  // offering order and is scanned instead.
  return std::binary_search(SUPPORTED_LANGS.begin(), SUPPORTED_LANGS.end(), code);
}

std::optional<std::string_view> lang_name(std::string_view code) noexcept {
  for (const auto& entry : LANG_NAMES) {
    if (entry.code == code) return entry.name;
  }
  return std::nullopt;
}

std::optional<std::string_view> tld_language(std::string_view tld) noexcept {
  for (const auto& entry : TLD_TO_LANG) {
    if (entry.tld == tld) return entry.lang;
  }
  return std::nullopt;
}

std::string primary_code(std::string_view lang) {
  std::string code = text::lower(text::strip(lang));
  const auto dash = code.find('-');
  // A leading dash leaves an empty code: "-ar" becomes "".
  if (dash != std::string::npos) code.resize(dash);
  return code;
}

bool is_rtl(std::string_view lang) {
  if (lang.empty()) return false;
  const std::string code = primary_code(lang);
  return std::find(RTL_LANGS.begin(), RTL_LANGS.end(), code) != RTL_LANGS.end();
}

std::string_view html_dir(std::string_view lang) { return is_rtl(lang) ? "rtl" : "ltr"; }

}  // namespace vokmar::core::language
