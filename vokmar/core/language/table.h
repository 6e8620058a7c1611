#pragma once
// The e-mail languages of the system: the codes an e-mail may be written in, their own names for
// the generation prompt, the country domains that point to a language, the right-to-left
// languages and the least detection confidence worth using. Read-only tables, no state.
//
// Language codes are lower case without a region; the only three-letter code is "fil".

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::language {

struct LangName {
  std::string_view code;
  std::string_view name;  // in its own script and capitalisation
};

// Ordered: the order in which languages are offered.
inline constexpr std::array<LangName, 49> LANG_NAMES = {{
    {"en", "English"},
    {"it", "italiano"},
    {"es", "espa\u00f1ol"},
    {"fr", "fran\u00e7ais"},
    {"de", "Deutsch"},
    {"pt", "portugu\u00eas"},
    {"nl", "Nederlands"},
    {"pl", "polski"},
    {"ru", "\u0440\u0443\u0441\u0441\u043a\u0438\u0439"},
    {"uk", "\u0443\u043a\u0440\u0430\u0457\u043d\u0441\u044c\u043a\u0430"},
    {"ro", "rom\u00e2n\u0103"},
    {"el", "\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"},
    {"cs", "\u010de\u0161tina"},
    {"sk", "sloven\u010dina"},
    {"hu", "magyar"},
    {"sv", "svenska"},
    {"da", "dansk"},
    {"fi", "suomi"},
    {"no", "norsk"},
    {"is", "\u00edslenska"},
    {"ga", "Gaeilge"},
    {"hr", "hrvatski"},
    {"sr", "\u0441\u0440\u043f\u0441\u043a\u0438"},
    {"bg", "\u0431\u044a\u043b\u0433\u0430\u0440\u0441\u043a\u0438"},
    {"sl", "sloven\u0161\u010dina"},
    {"et", "eesti"},
    {"lv", "latvie\u0161u"},
    {"lt", "lietuvi\u0173"},
    {"ca", "catal\u00e0"},
    {"eu", "euskara"},
    {"gl", "galego"},
    {"tr", "T\u00fcrk\u00e7e"},
    {"ar", "\u0627\u0644\u0639\u0631\u0628\u064a\u0629"},
    {"he", "\u05e2\u05d1\u05e8\u05d9\u05ea"},
    {"fa", "\u0641\u0627\u0631\u0633\u06cc"},
    {"ur", "\u0627\u0631\u062f\u0648"},
    {"zh", "\u4e2d\u6587"},
    {"ja", "\u65e5\u672c\u8a9e"},
    {"ko", "\ud55c\uad6d\uc5b4"},
    {"hi", "\u0939\u093f\u0928\u094d\u0926\u0940"},
    {"bn", "\u09ac\u09be\u0982\u09b2\u09be"},
    {"ta", "\u0ba4\u0bae\u0bbf\u0bb4\u0bcd"},
    {"th", "\u0e44\u0e17\u0e22"},
    {"vi", "ti\u1ebfng Vi\u1ec7t"},
    {"id", "bahasa Indonesia"},
    {"ms", "bahasa Melayu"},
    {"sw", "Kiswahili"},
    {"af", "Afrikaans"},
    {"fil", "Filipino"},
}};

namespace detail {
constexpr std::array<std::string_view, LANG_NAMES.size()> sorted_codes() {
  std::array<std::string_view, LANG_NAMES.size()> codes{};
  for (std::size_t i = 0; i < LANG_NAMES.size(); ++i) codes[i] = LANG_NAMES[i].code;
  std::sort(codes.begin(), codes.end());
  return codes;
}
}  // namespace detail

// The languages in which the system writes e-mails: exactly the codes of LANG_NAMES, sorted.
inline constexpr std::array<std::string_view, LANG_NAMES.size()> SUPPORTED_LANGS = detail::sorted_codes();

struct TldLang {
  std::string_view tld;   // country domain, lower case, without the dot
  std::string_view lang;  // a supported language
};

// Country domain to the dominant language of the country. Domains and languages are two code
// systems sharing letters: the domain "uk" gives "en", the language "uk" comes from "ua".
inline constexpr std::array<TldLang, 51> TLD_TO_LANG = {{
    {"it", "it"}, {"de", "de"}, {"at", "de"}, {"fr", "fr"}, {"es", "es"}, {"pt", "pt"},  {"br", "pt"},
    {"nl", "nl"}, {"pl", "pl"}, {"ru", "ru"}, {"ua", "uk"}, {"ro", "ro"}, {"gr", "el"},  {"cz", "cs"},
    {"sk", "sk"}, {"hu", "hu"}, {"se", "sv"}, {"dk", "da"}, {"fi", "fi"}, {"no", "no"},  {"is", "is"},
    {"ie", "ga"}, {"hr", "hr"}, {"rs", "sr"}, {"bg", "bg"}, {"si", "sl"}, {"ee", "et"},  {"lv", "lv"},
    {"lt", "lt"}, {"tr", "tr"}, {"il", "he"}, {"ir", "fa"}, {"pk", "ur"}, {"cn", "zh"},  {"tw", "zh"},
    {"hk", "zh"}, {"jp", "ja"}, {"kr", "ko"}, {"in", "hi"}, {"bd", "bn"}, {"th", "th"},  {"vn", "vi"},
    {"id", "id"}, {"my", "ms"}, {"ke", "sw"}, {"tz", "sw"}, {"za", "af"}, {"ph", "fil"}, {"uk", "en"},
    {"au", "en"}, {"nz", "en"},
}};

// The languages written from right to left.
inline constexpr std::array<std::string_view, 4> RTL_LANGS = {"ar", "fa", "ur", "he"};

// The least confidence at which a detected language is used for an e-mail.
inline constexpr double DETECTION_USABLE_CONFIDENCE = 0.6;

// Membership of SUPPORTED_LANGS (exact: no trimming or lower-casing).
bool is_supported(std::string_view code) noexcept;

// The language's own name, or nothing for an unsupported code (exact match).
std::optional<std::string_view> lang_name(std::string_view code) noexcept;

// The language of a country domain (lower case, without the dot), or nothing.
std::optional<std::string_view> tld_language(std::string_view tld) noexcept;

// The primary code of a stored or entered language code: trimmed, lower-cased and cut before
// its first "-" (only "-" separates a region; "it_IT" stays whole).
std::string primary_code(std::string_view lang);

// True when the language of `lang` ("ar", "ar-EG", " HE ") is written from right to left.
bool is_rtl(std::string_view lang);

// The HTML `dir` value for the language: "rtl" or "ltr".
std::string_view html_dir(std::string_view lang);

}  // namespace vokmar::core::language
