#include "vokmar/core/scout/queries.h"

#include <exception>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/core/cancellation.h"
#include "vokmar/core/drafts/reply.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/engine_constants.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

std::string _icp_block(const ScoutParams& params) {
  std::string block = "\n\nPROFILO DEL PROSPECT IDEALE (ICP):\n";
  block += text::strip(params.query_text);
  if (std::string_view zone = text::strip(params.zone); !zone.empty()) {
    block += "\nZona geografica: ";
    block += zone;
  }
  if (std::string_view role = text::strip(params.target_role); !role.empty()) {
    block += "\nRuolo target (solo per orientare il TIPO di azienda): ";
    block += role;
  }
  return block;
}

std::string _request_block(int n_queries, const std::vector<std::string>& known) {
  std::string block = "\n\nNUMERO DI QUERY RICHIESTE: " + std::to_string(n_queries);
  if (!known.empty()) {
    block += "\n\nQUERY GI\u00c0 GENERATE (non ripeterle n\u00e9 parafrasarle):";
    for (const std::string& query : known) {
      block += "\n- ";
      block += query;
    }
  }
  return block;
}

std::vector<std::string> _parse_queries(std::string_view raw, const std::unordered_set<std::string>* known) {
  std::vector<std::string> result;
  const std::optional<std::string> object_text = drafts::generation::extract_json_object(raw);
  if (!object_text) return result;
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(*object_text, ec);
  if (ec || !value.is_object()) return result;
  const boost::json::value* list = value.as_object().if_contains("queries");
  if (!list || !list->is_array()) return result;

  std::unordered_set<std::string> seen = known ? *known : std::unordered_set<std::string>{};
  for (const boost::json::value& element : list->as_array()) {
    if (!element.is_string()) continue;
    const std::string_view query = text::strip(std::string_view(element.as_string()));
    std::string key = text::lower(query);
    if (query.empty() || seen.contains(key)) continue;
    bool forbidden = false;
    for (std::string_view marker : _FORBIDDEN_QUERY_MARKERS) forbidden = forbidden || key.find(marker) != std::string::npos;
    if (forbidden) {
      log::warning("scout.queries.forbidden_dropped", {{"n_dropped", 1}});
      continue;
    }
    seen.insert(std::move(key));
    result.emplace_back(query);
    if (result.size() >= static_cast<std::size_t>(_QUERIES_MAX)) break;
  }
  return result;
}

std::string _fallback_query(const ScoutParams& params) {
  const std::string_view description = text::strip(params.query_text);
  const std::string_view zone = text::strip(params.zone);
  std::string query(description);
  if (!query.empty() && !zone.empty()) query += ' ';
  query += zone;
  return query;
}

boost::asio::awaitable<std::vector<std::string>> _generate_queries(const ScoutParams& params,
                                                                   const LlmComplete& llm_complete,
                                                                   const ReadPrompt& read_prompt,
                                                                   const _SearchState& state, int n_queries) {
  const int round = state.rounds + 1;
  std::string prompt = read_prompt(SCOUT_QUERIES_PROMPT);
  prompt += _icp_block(params);
  prompt += _request_block(n_queries, state.queries);

  std::vector<std::string> queries;
  std::optional<std::string> answer;
  std::exception_ptr failure;
  try {
    answer = co_await llm_complete(std::move(prompt));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (is_cancellation(failure)) std::rethrow_exception(failure);
    // The model client's error texts carry no key, token or prompt.
    log::warning("scout.queries.llm_error", {{"error", log::describe_exception(failure).message}, {"round", round}});
  } else {
    queries = _parse_queries(*answer, &state.known);
    if (queries.empty())
      log::warning("scout.queries.fallback",
                   {{"response_len", static_cast<std::int64_t>(text::length(*answer))}, {"round", round}});
  }
  if (queries.empty()) {
    std::string fallback = _fallback_query(params);
    if (!fallback.empty() && !state.known.contains(text::lower(fallback))) queries.push_back(std::move(fallback));
  }
  co_return queries;
}

}  // namespace vokmar::core::scout
