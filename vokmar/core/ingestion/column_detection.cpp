#include "vokmar/core/ingestion/column_detection.h"

#include <unordered_set>

#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::ingestion {

const std::vector<std::pair<std::string_view, std::string_view>> DEFAULT_COLUMN_MAP = {
    {"nome", "full_name"},
    {"cognome", "full_name"},
    {"nome cognome", "full_name"},
    {"cognome nome", "full_name"},
    {"nominativo", "full_name"},
    {"partecipante", "full_name"},
    {"email", "email"},
    {"e-mail", "email"},
    {"mail", "email"},
    {"azienda", "company_name"},
    {"società", "company_name"},
    {"societa", "company_name"},
    {"studio/ragione sociale", "company_name"},
    {"ragione sociale", "company_name"},
    {"studio", "company_name"},
    {"organizzazione", "company_name"},
    {"ente", "company_name"},
    {"categoria", "category"},
    {"settore", "category"},
    {"tags", "category"},
    {"tag", "category"},
    {"tipo", "category"},
    {"tipologia", "category"},
    {"ruolo", "role_from_excel"},
    {"carica", "role_from_excel"},
    {"qualifica", "role_from_excel"},
    {"posizione", "role_from_excel"},
    {"fonte (url)", "source_url"},
    {"fonte", "source_url"},
    {"source url", "source_url"},
};

const std::string* find_field(const ColumnMap& map, std::string_view header) noexcept {
  for (const auto& [h, f] : map)
    if (h == header) return &f;
  return nullptr;
}

std::optional<std::string_view> default_field(std::string_view normal_form) noexcept {
  for (const auto& [h, f] : DEFAULT_COLUMN_MAP)
    if (h == normal_form) return f;
  return std::nullopt;
}

std::string normalize_col_name(std::string_view col) {
  std::string lowered = text::lower(text::strip(col));
  std::string out;
  out.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    out += lowered[i];
    if (lowered[i] == ' ' && i + 1 < lowered.size() && lowered[i + 1] == ' ') ++i;
  }
  return out;
}

bool is_unnamed_header(std::string_view col) { return normalize_col_name(col).starts_with("unnamed:"); }

namespace {

// The e-mail shape ^[^@\s]+@[^@\s]+\.[^@\s]+$ on a trimmed text: no white space, one at sign
// with text before it, and after it a dot with text on both sides.
bool email_shape(std::string_view v) {
  for (std::size_t i = 0; i < v.size();) {
    auto d = text::decode_at(v, i);
    if (text::is_space(d.cp)) return false;
    i += d.length;
  }
  auto at = v.find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  auto domain = v.substr(at + 1);
  if (domain.find('@') != std::string_view::npos || domain.size() < 3) return false;
  auto dot = domain.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < domain.size();
}

// The name shape ^[A-Za-zÀ-ÿ'\-]{2,}(?:\s+[A-Za-zÀ-ÿ'\-]{1,}){1,3}$ on a trimmed text: two to four
// words apart by white space, made of ASCII letters, U+00C0..U+00FF, apostrophes and hyphens, the
// first of at least two characters.
bool name_shape(std::string_view v) {
  std::size_t words = 0, first_word_length = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < v.size();) {
    auto d = text::decode_at(v, i);
    i += d.length;
    if (d.valid && text::is_space(d.cp)) {
      in_word = false;
      continue;
    }
    char32_t c = d.cp;
    bool word_char = d.valid && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xFF) ||
                                 c == '\'' || c == '-');
    if (!word_char) return false;
    if (!in_word) {
      in_word = true;
      ++words;
    }
    if (words == 1) ++first_word_length;
  }
  return words >= 2 && words <= 4 && first_word_length >= 2;
}

}  // namespace

std::optional<std::string> detect_column_type(const std::vector<Cell>& series) {
  std::vector<std::string_view> values;
  for (const auto& cell : series) {
    if (!cell) continue;
    auto v = text::strip(*cell);
    if (!v.empty()) values.push_back(v);
  }
  const std::size_t total = values.size();
  if (total < 2) return std::nullopt;
  const double n = static_cast<double>(total);

  std::size_t emails = 0;
  for (auto v : values)
    if (email_shape(v)) ++emails;
  if (static_cast<double>(emails) / n > 0.65) return "email";

  std::size_t names = 0;
  for (auto v : values) {
    auto len = text::length(v);
    if (len >= 4 && len <= 60 && name_shape(v)) ++names;
  }
  if (static_cast<double>(names) / n > 0.6) return "full_name";

  std::unordered_set<std::string_view> distinct(values.begin(), values.end());
  double unique_ratio = static_cast<double>(distinct.size()) / n;
  if (unique_ratio < 0.3 && distinct.size() <= 30) return "category";

  std::size_t words = 0;
  for (auto v : values) words += text::split(v).size();
  double average_words = static_cast<double>(words) / n;
  if (average_words >= 1 && average_words <= 7 && unique_ratio > 0.45) return "company_name";
  return std::nullopt;
}

ColumnMap suggest_mapping(const SheetTable& df, const std::optional<ColumnMap>& manual_map) {
  const auto& headers = df.headers();
  std::vector<std::optional<std::string>> pass1(headers.size());
  std::vector<bool> skip(headers.size(), false);
  std::unordered_set<std::string> taken;
  auto claim = [&](const std::string& field) {
    if (field != "full_name") taken.insert(field);
  };

  for (std::size_t i = 0; i < headers.size(); ++i) {
    std::string normal = normalize_col_name(headers[i]);
    if (normal.starts_with("unnamed:")) {
      skip[i] = true;
      continue;
    }
    if (manual_map) {
      if (const std::string* field = find_field(*manual_map, headers[i])) {
        if (!field->empty()) {
          pass1[i] = *field;
          claim(*field);
        }
        continue;
      }
    }
    if (auto field = default_field(normal)) {
      std::string f(*field);
      if (f == "full_name" || taken.count(f) == 0) {
        pass1[i] = f;
        claim(f);
      }
    }
  }

  ColumnMap suggestion;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (pass1[i]) suggestion.emplace_back(headers[i], *pass1[i]);

  std::vector<bool> matched(headers.size(), false);
  for (std::size_t i = 0; i < headers.size(); ++i) matched[i] = pass1[i].has_value();
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (skip[i] || pass1[i]) continue;
    auto field = detect_column_type(df.column_values(i));
    if (field && (*field == "full_name" || taken.count(*field) == 0)) {
      suggestion.emplace_back(headers[i], *field);
      claim(*field);
      matched[i] = true;
    }
  }

  log::Map mapping;
  for (const auto& [h, f] : suggestion) mapping.emplace_back(h, f);
  log::List unmatched;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (!matched[i]) unmatched.emplace_back(headers[i]);
  log::info("ingestion.suggest_mapping", {{"mapping", std::move(mapping)}, {"unmatched", std::move(unmatched)}});
  return suggestion;
}

}  // namespace vokmar::core::ingestion
