#include "vokmar/core/research/heuristics.h"

#include <algorithm>
#include <set>

#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/research/coercion.h"
#include "vokmar/core/research/record.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::research {
namespace {

// Python truthiness of a JSON value.
bool truthy(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return false;
    case boost::json::kind::bool_: return v.get_bool();
    case boost::json::kind::int64: return v.get_int64() != 0;
    case boost::json::kind::uint64: return v.get_uint64() != 0;
    case boost::json::kind::double_: return v.get_double() != 0.0;
    case boost::json::kind::string: return !v.get_string().empty();
    case boost::json::kind::array: return !v.get_array().empty();
    case boost::json::kind::object: return !v.get_object().empty();
  }
  return false;
}

void add_flag(std::vector<std::string>& flags, std::string_view flag) {
  if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.emplace_back(flag);
}

// The host of a source address: after the first "//" (the whole text without one), up to the
// first "/", lower-cased.
std::string source_host(std::string_view url) {
  const auto slashes = url.find("//");
  if (slashes != std::string_view::npos) url.remove_prefix(slashes + 2);
  return text::lower(url.substr(0, url.find('/')));
}

bool search_or_false(const text::regex::Regex& rx, std::string_view text) {
  try {
    return rx.search(text).has_value();
  } catch (const text::regex::RegexLimitError&) {
    return false;  // a text that exhausts the match limits shows no warning
  }
}

}  // namespace

std::pair<std::int64_t, std::vector<std::string>> heuristic_score_and_flags(const boost::json::object& data) {
  std::int64_t score = 100;
  std::vector<std::string> flags;

  if (!truthy(field_or_null(data, "linkedin_url"))) {
    score -= 25;
    flags.emplace_back("no_linkedin");
  }
  if (!truthy(field_or_null(data, "company_website"))) {
    score -= 10;
    flags.emplace_back("no_website");
  }
  // A role that is present but not text (a number, a list) counts as no role, as the research
  // itself reads a model role that is not text.
  const auto& role = field_or_null(data, "inferred_role");
  if (!role.is_string() || text::strip(role.get_string()).empty()) {
    score -= 15;
    flags.emplace_back("role_inferred");
  }

  const auto& sources_value = field_or_null(data, "sources");
  static const boost::json::array no_sources;
  const boost::json::array& sources = sources_value.is_array() ? sources_value.get_array() : no_sources;
  if (sources.empty()) {
    score -= 30;
    flags.emplace_back("company_info_sparse");
  } else if (sources.size() <= 2) {
    score -= 10;
    flags.emplace_back("company_info_sparse");
  }
  if (sources.size() >= 2) {
    std::set<std::string> hosts;
    for (const auto& entry : sources) {
      if (!entry.is_string()) continue;
      std::string host = source_host(entry.get_string());
      if (!host.empty()) hosts.insert(std::move(host));
    }
    if (hosts.size() == 1) {
      score -= 10;
      flags.emplace_back("low_source_diversity");
    }
  }

  // Absent signals count as an empty list; present signals that are not a list cost nothing.
  const auto& signals = field_or_null(data, "relevant_signals");
  const bool few_signals = !truthy(signals) || (signals.is_array() && signals.get_array().size() <= 1);
  if (few_signals) {
    score -= 10;
    add_flag(flags, "company_info_sparse");
  }
  return {std::clamp<std::int64_t>(score, 0, 100), std::move(flags)};
}

std::int64_t compute_interest_score(std::optional<std::int64_t> reliability_score,
                                    const std::vector<std::string>& signals,
                                    std::string_view company_summary) {
  const auto reliability_part =
      static_cast<std::int64_t>(static_cast<double>(reliability_score.value_or(50)) * 0.4);
  const auto signal_part = std::min<std::int64_t>(30, 6 * static_cast<std::int64_t>(signals.size()));
  const std::string summary = text::lower(company_summary);
  std::int64_t positive = 0, negative = 0;
  for (auto keyword : INTEREST_SIGNALS_POSITIVE) positive += summary.find(keyword) != std::string::npos;
  for (auto keyword : INTEREST_SIGNALS_NEGATIVE) negative += summary.find(keyword) != std::string::npos;
  const std::int64_t keyword_part =
      std::min<std::int64_t>(30, 5 * positive) - std::min<std::int64_t>(30, 10 * negative);
  return std::clamp<std::int64_t>(reliability_part + signal_part + keyword_part, 0, 100);
}

std::optional<std::string> corporate_email_domain(std::string_view email) {
  const auto at = email.rfind('@');
  if (email.empty() || at == std::string_view::npos) return std::nullopt;
  std::string domain = text::lower(text::strip(email.substr(at + 1)));
  if (domain.empty()) return std::nullopt;
  if (std::find(FREE_EMAIL_DOMAINS.begin(), FREE_EMAIL_DOMAINS.end(), domain) != FREE_EMAIL_DOMAINS.end()) {
    return std::nullopt;
  }
  return domain;
}

bool detect_omonymy(std::string_view raw_results) {
  return search_or_false(pub_dir_re(), raw_results) || search_or_false(multi_profile_re(), raw_results);
}

bool role_diverges(std::optional<std::string_view> model_role, std::optional<std::string_view> excel_role) {
  const std::string model = text::lower(text::strip(model_role.value_or("")));
  const std::string excel = text::lower(text::strip(excel_role.value_or("")));
  if (model.empty() || excel.empty()) return false;
  return model.find(excel) == std::string::npos && excel.find(model) == std::string::npos;
}

std::string load_research_prompt() { return llm::read_prompt("research.txt"); }

}  // namespace vokmar::core::research
