#pragma once
// Replaces the personal data in a text bound for the external language model by placeholders.
// The real values stay in the returned context (memory only: never logged, never stored). The
// call fails closed: a value still found in the result raises RealDataLeakError.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/privacy/catalog.h"

namespace vokmar::core::privacy {

// The prospect fields the tokenizer reads; empty text stands for a missing field.
struct ProspectView {
  std::string full_name;
  std::string company_name;
  std::optional<std::string> role_from_excel;
  std::string email;
  std::string category;
};

struct CampaignView {
  std::string name;
  std::string event_reference;
};

// Placeholder ("{{P_FIRST}}", "{{X1}}", ...) to real value, in insertion order; keys are unique.
using TokenMap = std::vector<std::pair<std::string, std::string>>;

struct TokenizationContext {
  std::string tokenized_text;
  TokenMap token_map;
  std::string version = std::string(CATALOG_VERSION);

  // "TokenizationContext(version=1, placeholders=N)": never the text or a value.
  std::string to_string() const;
};

class Tokenizer {
 public:
  static constexpr std::string_view version = CATALOG_VERSION;

  // Builds the token map, substitutes its values in `text` and checks that none is left.
  // Throws RealDataLeakError naming the first surviving placeholder in map order.
  TokenizationContext tokenize(std::string_view text, const ProspectView& prospect,
                               const CampaignView& campaign,
                               const std::vector<std::string>& custom_terms = {},
                               std::string_view sender_company = {}, std::string_view sender_domain = {},
                               std::string_view sender_tagline = {}) const;

  // The base entries (blank values left out) followed by the accepted custom terms as X1, X2, ...
  static TokenMap build_token_map(const ProspectView& prospect, const CampaignView& campaign,
                                  const std::vector<std::string>& custom_terms = {},
                                  std::string_view sender_company = {}, std::string_view sender_domain = {},
                                  std::string_view sender_tagline = {});

  // The Python pattern that finds `value` as an isolated token: "(?<!\w)" + escaped value +
  // "(?!\w)". The tokenizer matches it ignoring case without compiling it (see substitute).
  static std::string boundary_pattern(std::string_view value);

  // Replaces the values longest first (ties in map order), each at every case-insensitive
  // match of its boundary pattern, left to right. A value never matches inside a placeholder
  // that an earlier value put in place, so every placeholder stays whole.
  static std::string substitute(std::string_view text, const TokenMap& token_map);

  // Blanks every placeholder-shaped text, then looks for each value as substitute() does.
  static void assert_no_leak(std::string_view tokenized, const TokenMap& token_map);
};

// First and last name of a full name: one word is a first name; with three or more words the
// first is the first name when the second is a surname particle ("de", "della", ...), otherwise
// the last word is the last name and the words before it the first name.
std::pair<std::string, std::string> split_name(std::string_view full_name);

// Everything after the first "@", trimmed; empty when there is no "@".
std::string email_domain(std::string_view email);

// The message of the leak error for `placeholder`.
std::string real_data_leak_message(std::string_view placeholder);

}  // namespace vokmar::core::privacy
