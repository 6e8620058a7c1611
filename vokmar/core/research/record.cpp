#include "vokmar/core/research/record.h"

#include <algorithm>
#include <cmath>

namespace vokmar::core::research {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

boost::json::array string_array(std::initializer_list<std::string_view> items) {
  boost::json::array out;
  for (auto item : items) out.emplace_back(item);
  return out;
}

template <std::size_t N>
boost::json::array string_array(const std::array<std::string_view, N>& items) {
  boost::json::array out;
  for (auto item : items) out.emplace_back(item);
  return out;
}

boost::json::object string_property(std::string_view description) {
  return {{"type", "string"}, {"description", description}};
}

boost::json::object string_list_property(std::string_view description) {
  return {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

boost::json::object build_research_tool() {
  boost::json::object fact_properties;
  fact_properties["field"] = {{"type", "string"}, {"enum", string_array(INFERRED_FACT_FIELDS)}};
  fact_properties["value"] = string_property("Valore inferito, conciso (max 80 char).");
  fact_properties["confidence"] = {
      {"type", "number"},
      {"minimum", 0},
      {"maximum", 1},
      {"description",
       "0.9-1.0 = letteralmente nella fonte; 0.7-0.89 = forte inferenza da contesto coerente; "
       "0.5-0.69 = inferenza ragionevole con qualche dubbio; 0.3-0.49 = inferenza debole, plausibile; "
       "0.0-0.29 = speculazione, usa solo se sei costretto."}};
  fact_properties["source"] = {{"type", "string"}, {"enum", string_array(INFERRED_FACT_SOURCES)}};

  boost::json::object candidate_properties;
  candidate_properties["label"] = string_property("Nome + qualifica breve (max 70 caratteri).");
  candidate_properties["detail"] =
      string_property("Dettaglio che distingue questo profilo dagli altri omonimi: città, azienda, settore.");
  candidate_properties["linkedin_url"] = string_property("URL LinkedIn del profilo, se identificabile.");

  boost::json::object properties;
  properties["company_summary"] =
      string_property("Cosa fa concretamente l'azienda in 2-3 frasi. Settore preciso.");
  properties["company_website"] = string_property("URL del sito aziendale se trovato, altrimenti ometti.");
  properties["inferred_role"] = string_property(
      "Ruolo del prospect. Se il prompt indica un 'Ruolo dichiarato', riporta QUELLO invariato; "
      "altrimenti deducilo dalla ricerca.");
  properties["linkedin_url"] = string_property("URL profilo LinkedIn del prospect se trovato.");
  properties["relevant_signals"] =
      string_list_property("3-5 segnali specifici utili per la personalizzazione mail.");
  properties["sources"] = string_list_property("URL delle fonti principali utilizzate.");
  properties["reliability_score"] = {
      {"type", "integer"},
      {"minimum", 0},
      {"maximum", 100},
      {"description",
       "Punteggio 0-100 di QUANTO SEI SICURO delle informazioni raccolte. Sii CONSERVATIVO. "
       "Linee guida: 90-100 = fonti ufficiali multiple + ruolo confermato + match univoco; "
       "70-89 = una fonte forte + alcune coerenti; 50-69 = info plausibili ma non confermate, ruolo dedotto; "
       "30-49 = match ambiguo o info scarse/generiche; 0-29 = poco trovato o forte rischio di confondere "
       "persone. "
       "Sotto 65 verrà evidenziato in giallo per revisione manuale."}};
  properties["reliability_flags"] = {
      {"type", "array"},
      {"items", {{"type", "string"}, {"enum", string_array(RELIABILITY_FLAGS)}}},
      {"description", "Lista di flag che spiegano perché lo score non è 100. Vuota se score >= 90."}};
  properties["inferred_facts"] = {
      {"type", "array"},
      {"description",
       "FATTI INFERITI PER-CAMPO. Per ogni informazione che NON sia esplicitamente dichiarata in una fonte "
       "ufficiale, dichiara: il nome del campo, il valore inferito, la confidenza 0.0-1.0, la sorgente. "
       "È CRITICO popolare 'work_city' (anche se conf bassa) altrimenti il generation potrebbe inventarla. "
       "Stesso discorso per role_seniority e company_size. Se non hai evidenza: ometti il fatto OPPURE "
       "includilo con conf <= 0.3 e source='speculative'. Il generation usa SOLO i fatti con confidence >= "
       "0.6, "
       "gli altri vengono nascosti."},
      {"items",
       {{"type", "object"},
        {"required", string_array({"field", "value", "confidence", "source"})},
        {"properties", std::move(fact_properties)}}}};
  properties["candidates"] = {
      {"type", "array"},
      {"description",
       "Profili DISTINTI di persona che potrebbero corrispondere al prospect (omonimi). Elencali SOLO se i "
       "risultati mostrano più persone diverse con lo stesso nome. Ordina col più probabile (match su "
       "azienda/ruolo/dominio email) al PRIMO posto: l'indice 0 è la persona che il resto di questa research "
       "descrive. Massimo 5."},
      {"items",
       {{"type", "object"},
        {"required", string_array({"label", "detail"})},
        {"properties", std::move(candidate_properties)}}}};

  boost::json::object schema;
  schema["type"] = "object";
  schema["required"] = string_array(
      {"company_summary", "relevant_signals", "sources", "reliability_score", "reliability_flags"});
  schema["properties"] = std::move(properties);

  boost::json::object tool;
  tool["name"] = "save_research";
  tool["description"] = "Salva i risultati della ricerca strutturata sul prospect";
  tool["input_schema"] = std::move(schema);
  return tool;
}

}  // namespace

bool is_reliability_flag(std::string_view value) noexcept { return contains(RELIABILITY_FLAGS, value); }
bool is_inferred_fact_field(std::string_view value) noexcept { return contains(INFERRED_FACT_FIELDS, value); }
bool is_inferred_fact_source(std::string_view value) noexcept {
  return contains(INFERRED_FACT_SOURCES, value);
}

const boost::json::object& research_tool() {
  static const boost::json::object tool = build_research_tool();
  return tool;
}

const text::regex::Regex& pub_dir_re() {
  static const text::regex::Regex rx(R"(linkedin\.com/pub/dir/)", text::regex::kIgnoreCase);
  return rx;
}

const text::regex::Regex& multi_profile_re() {
  static const text::regex::Regex rx(
      "\\b\\d+\\s+[\"'\u201c\u2018][^\"'\u201c\u201d\u2018\u2019]{2,60}[\"'\u201d\u2019]\\s+profil",
      text::regex::kIgnoreCase);
  return rx;
}

const text::regex::Regex& linkedin_person_re() {
  static const text::regex::Regex rx(R"(linkedin\.com/in/([^/?#\s"']+))", text::regex::kIgnoreCase);
  return rx;
}

double research_retry_wait_seconds(int failed_attempt) {
  const double wait = std::pow(2.0, failed_attempt - 1);
  return std::clamp(wait, RESEARCH_RETRY_MIN_WAIT_SECONDS, RESEARCH_RETRY_MAX_WAIT_SECONDS);
}

}  // namespace vokmar::core::research
