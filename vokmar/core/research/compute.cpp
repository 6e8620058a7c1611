/*
 * Turns the web search results about one prospect into a ResearchResult through one structured
 * model call. research_prospect_core drives the flow: research_user_message builds the prompt
 * text, research_with_retry gets the JSON answer, and research_result normalises it. The pinned
 * candidates and their index feed both the prompt and the result, so both sides must read them by
 * the same range rule. A call that fails for good leaves as an exception and gives no partial
 * result. Nothing is kept here between calls; the retry loop only asks for the process-wide
 * closing state.
 */
#include "vokmar/core/research/compute.h"

#include <algorithm>
#include <cmath>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "vokmar/core/cancellation.h"
#include "vokmar/core/closing.h"
#include "vokmar/core/ingestion/prospect_company.h"
#include "vokmar/core/language/detection.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/research/candidates.h"
#include "vokmar/core/research/coercion.h"
#include "vokmar/core/research/heuristics.h"
#include "vokmar/core/research/web_search.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::research {

namespace json = boost::json;

namespace {

// A text value as it stands; a value of another type in its JSON form.
std::string as_text(const json::value& v) {
  if (const auto* s = v.if_string()) return std::string(*s);
  return core::text::json::dumps_compact_utf8(v);
}

// Null becomes an empty text, not the word null, while a number such as 7 becomes "7".
std::string text_or_empty(const json::value& v) { return v.is_null() ? std::string() : as_text(v); }

// Unlike text_or_empty, this drops a value of another type: an inferred role of 7 gives no role at
// all, not "7". An empty string still counts as a value.
std::optional<std::string> text_or_none(const json::value& v) {
  if (const auto* s = v.if_string()) return std::string(*s);
  return std::nullopt;
}

// An entry that is not an object, a missing key and a null all give an empty text, so a pinned
// candidate without a detail reads "C ()" in the prompt.
std::string member_text(const json::value& entry, std::string_view key) {
  const auto* obj = entry.if_object();
  if (!obj) return {};
  const auto* v = obj->if_contains(key);
  return v ? text_or_empty(*v) : std::string();
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The single range rule for the pinned index, shared by the prompt and the result. The sign is
// tested before the cast, because a negative index would turn into a huge unsigned number.
bool pinned_in_range(const std::optional<json::array>& pinned, std::int64_t index) {
  return pinned && index >= 0 && static_cast<std::size_t>(index) < pinned->size();
}


log::List text_list(const std::vector<std::string>& items) {
  log::List out;
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

}  // namespace

std::string research_user_message(const ProspectView& prospect, const ResearchOptionsView& options,
                                  std::string_view raw_results,
                                  const std::optional<json::array>& pinned_candidates,
                                  std::int64_t pinned_index) {
  // Can come back empty for a name that stands for no company: the tests pass "privato" and expect
  // the NESSUNA line.
  const std::string company = ingestion::prospect_company::effective_company(prospect.company_name);
  const std::optional<std::string> domain = corporate_email_domain(prospect.email);
  // A role made only of blanks strips to empty and is then treated like a missing one.
  const std::string_view role = prospect.role_from_excel ? text::strip(*prospect.role_from_excel) : "";

  const std::string company_line =
      company.empty() ? std::string(
                            "Azienda: NESSUNA — il prospect è un privato o un libero professionista, "
                            "non ha una società da analizzare.")
                      : "Azienda: " + company;
  // The optional lines carry their own newline, so one that stays empty leaves no blank line in
  // the message.
  std::string domain_line;
  if (domain)
    domain_line =
        "Dominio email aziendale: " + *domain +
        " — forte indizio del sito e dell'identità dell'azienda; usalo per ancorare l'azienda giusta e "
        "scartare gli omonimi.\n";
  const std::string role_line =
      role.empty()
          ? std::string("Ruolo dichiarato: non disponibile\n")
          : "Ruolo dichiarato: " + std::string(role) +
                " — AUTOREVOLE: riporta questo ruolo in inferred_role, non dedurne un altro dai frammenti "
                "web.\n";
  std::string identity_line;
  // An index outside the list, such as 3 for three candidates, leaves the confirmed identity out
  // of the prompt without an error.
  if (pinned_in_range(pinned_candidates, pinned_index)) {
    const json::value& entry = (*pinned_candidates)[static_cast<std::size_t>(pinned_index)];
    identity_line =
        "IDENTITÀ CONFERMATA DALL'UTENTE — il prospect è SPECIFICAMENTE questa persona: " +
        member_text(entry, "label") + " (" + member_text(entry, "detail") +
        "). Analizza SOLO lei, ignorando del tutto gli eventuali omonimi presenti nei risultati.\n";
  }
  std::vector<std::string> filters;
  // A non-empty tbs switches the time rule on, but the model reads only window_label; the tbs
  // value itself does not enter the text.
  if (options.tbs && !options.tbs->empty())
    filters.push_back(
        "- CRONOLOGIA: privilegia le informazioni degli " + options.window_label +
        ". Marca come datate (flag outdated_info) e NON usarle per la personalizzazione le "
        "informazioni più vecchie della finestra, salvo dati anagrafici stabili (anno di fondazione, "
        "sede).");
  if (options.cross_validate) {
    filters.push_back(
        "- MATCHING INCROCIATO: considera un'informazione CONFERMATA solo se compare in ALMENO DUE "
        "fonti/canali "
        "DISTINTI del prospect (es. sito ufficiale + LinkedIn, oppure news + sito). Un solo riscontro → "
        "confidence ≤ 0.5 e source 'inferred'/'speculative'. Solo con ≥2 conferme indipendenti usa "
        "confidence "
        "alta e source 'explicit'.");
    filters.push_back(
        "- I dati dai canali [Social/marketing] valgono SOLO se trovano MATCH con il [Sito ufficiale] (fonte "
        "autoritativa): se un'informazione è solo sui social e NON confermata dal sito ufficiale, NON darla "
        "per "
        "certa — confidence ≤ 0.5, source 'speculative', esclusa dalla personalizzazione.");
  }
  std::string filter_block;
  if (!filters.empty()) {
    // The heading appears only when a filter exists. Filters are joined by single newlines, and
    // the block ends with an empty line before the results.
    filter_block = "FILTRI DI RICERCA ATTIVI:\n";
    for (std::size_t i = 0; i < filters.size(); ++i) {
      if (i > 0) filter_block += '\n';
      filter_block += filters[i];
    }
    filter_block += "\n\n";
  }

  std::string out = "Prospect: ";
  out += prospect.full_name;
  out += '\n';
  out += company_line;
  out += '\n';
  out += identity_line;
  out += role_line;
  out += domain_line;
  out += "Categoria: ";
  out += prospect.category;
  out += "\n\n";
  out += filter_block;
  out += "Risultati ricerca web:\n";
  out += raw_results;
  return out;
}

double retry_after_seconds(const std::exception_ptr& failure) {
  if (!failure) return 0.0;
  // Rethrowing is the way to learn the type behind an exception_ptr. Only a RateLimitError is read
  // further, whatever body another failure carries.
  try {
    std::rethrow_exception(failure);
  } catch (const llm::RateLimitError& e) {
    // The error_code overload reports malformed JSON through ec. A parse that threw inside this
    // handler would not reach the catch-all below, which belongs to the same try. A plain body
    // such as "Too Many Requests" thus gives 0.
    boost::system::error_code ec;
    const json::value body = json::parse(e.body(), ec);
    if (ec) return 0.0;
    // Stays null unless error and metadata are both objects and the key exists, so a body of
    // another shape ends as 0.
    const json::value* v = nullptr;
    if (const auto* top = body.if_object())
      if (const auto* error = top->if_contains("error"); error && error->is_object())
        if (const auto* meta = error->as_object().if_contains("metadata"); meta && meta->is_object())
          v = meta->as_object().if_contains("retry_after_seconds");
    if (!v) return 0.0;
    // Boost.JSON parses numbers into three kinds: 1.5 is a double, 12 an int64, and an integer
    // above the int64 range a uint64.
    if (v->is_double()) return v->get_double();
    if (v->is_int64()) return static_cast<double>(v->get_int64());
    if (v->is_uint64()) return static_cast<double>(v->get_uint64());
    if (v->is_bool()) return v->get_bool() ? 1.0 : 0.0;
    // " 7 " gives 7, "soon" gives 0 and "inf" gives infinity, so the value must pass through
    // bounded_announced_wait before anyone sleeps on it.
    if (const auto* s = v->if_string()) return text::parse_py_float(*s).value_or(0.0);
    return 0.0;
  } catch (...) {
    return 0.0;
  }
}

double bounded_announced_wait(double announced) {
  // NaN needs its own test: every ordering comparison with it is false, so it would slip past both
  // bounds and be returned as the wait.
  if (std::isnan(announced) || announced <= 0) return 0.0;
  if (announced > MAX_ANNOUNCED_WAIT_SECONDS) {
    log::warning("research.rate_limited.wait_capped",
                 {{"announced", announced}, {"wait", MAX_ANNOUNCED_WAIT_SECONDS}});
    return MAX_ANNOUNCED_WAIT_SECONDS;
  }
  return announced;
}

boost::asio::awaitable<json::object> research_with_retry(llm::LLMClient& llm, std::string system,
                                                         std::string user, SleepFor sleep) {
  if (!sleep) sleep = sleep_on_timer_for;
  for (int attempt = 1;; ++attempt) {
    // The outcome is kept outside the try block because co_await is not allowed in a catch
    // handler, and the waits below depend on the failure.
    std::optional<json::object> answer;
    std::exception_ptr failure;
    try {
      // Stands inside the try on purpose of the flow below: what it throws is recognised as a
      // cancellation and leaves the loop without a wait.
      refuse_when_closing();
      // Built anew for each attempt because it is moved into the call. system and user are passed
      // without a move, as a later attempt needs them again.
      json::array tools{research_tool()};
      auto call = llm.research(system, user, std::move(tools));
      answer = co_await std::move(call);
    } catch (...) {
      failure = std::current_exception();
    }
    if (answer) co_return std::move(*answer);
    if (is_cancellation(failure)) std::rethrow_exception(failure);
    const double announced = bounded_announced_wait(retry_after_seconds(failure));
    // Closing: the failure is the answer, no wait and no new attempt.
    if (closing()) std::rethrow_exception(failure);
    if (announced > 0) {
      log::warning("research.rate_limited", {{"retry_after", announced}});
      auto pause = sleep(seconds_to_millis(announced));
      co_await std::move(pause);
      if (closing()) std::rethrow_exception(failure);
    }
    // Tested after the announced wait, so the last failed attempt still sleeps what the provider
    // announced but skips the retry wait.
    if (attempt >= RESEARCH_MAX_ATTEMPTS) std::rethrow_exception(failure);
    auto pause = sleep(seconds_to_millis(research_retry_wait_seconds(attempt)));
    co_await std::move(pause);
    // Closing may begin while this coroutine sleeps, so the state is read again after each wait,
    // before the loop can start another attempt.
    if (closing()) std::rethrow_exception(failure);
  }
}

// A Boost.Asio awaitable starts only when it is awaited, and prospect, options and llm are held by
// reference: they must outlive the whole coroutine. The texts and lists are taken by value and
// live in its frame.
boost::asio::awaitable<ResearchResult> research_prospect_core(const ProspectView& prospect,
                                                              const ResearchOptionsView& options,
                                                              llm::LLMClient& llm, std::string raw_results,
                                                              std::vector<SearchResult> web_results,
                                                              std::optional<json::array> pinned_candidates,
                                                              std::int64_t pinned_index, SleepFor sleep) {
  std::string system = load_research_prompt();
  std::string user = research_user_message(prospect, options, raw_results, pinned_candidates, pinned_index);
  auto call = research_with_retry(llm, std::move(system), std::move(user), std::move(sleep));
  const json::object answer = co_await std::move(call);
  // The pinned candidates may be moved only here, since the prompt above was built from them.
  co_return research_result(prospect, raw_results, web_results, std::move(pinned_candidates), pinned_index,
                            answer);
}

ResearchResult research_result(const ProspectView& prospect, std::string_view raw_results,
                               const std::vector<SearchResult>& web_results,
                               std::optional<json::array> pinned_candidates, std::int64_t pinned_index,
                               const json::object& answer) {
  // Text and fractions are accepted and the range is limited: "85" and 85.9 both give 85, and 150
  // gives 100.
  std::optional<std::int64_t> score = coerce_score(field_or_null(answer, "reliability_score"));
  std::vector<std::string> flags = coerce_flags(field_or_null(answer, "reliability_flags"));
  // Asks whether a score is present, not whether it is zero. After this block score holds a value,
  // which the dereferences below rely on.
  if (!score) {
    auto [heuristic_score, heuristic_flags] = heuristic_score_and_flags(answer);
    score = heuristic_score;
    // The model's flags keep their place at the front, and a heuristic flag is added only when it
    // is new.
    for (const auto& f : heuristic_flags)
      if (!contains(flags, f)) flags.push_back(f);
    log::info("research.reliability.heuristic_fallback", {{"prospect_id", prospect.id},
                                                          {"heuristic_score", heuristic_score},
                                                          {"heuristic_flags", text_list(heuristic_flags)}});
  }
  json::array facts = coerce_inferred_facts(field_or_null(answer, "inferred_facts"));
  const std::optional<std::string> model_role = text_or_none(field_or_null(answer, "inferred_role"));

  if (detect_omonymy(raw_results)) {
    if (!contains(flags, "ambiguous_match")) flags.emplace_back("ambiguous_match");
    // min can lower the score but not raise it: 80 becomes 45, while 30 stays 30. When the role
    // cap applies as well, the lower bound wins in either order.
    score = std::min(*score, OMONYMY_SCORE_CAP);
    log::info("research.mitigation.omonymy", {{"prospect_id", prospect.id}});
  }
  std::optional<std::string_view> excel_role;
  if (prospect.role_from_excel) excel_role = *prospect.role_from_excel;
  std::optional<std::string_view> model_role_view;
  if (model_role) model_role_view = *model_role;
  if (role_diverges(model_role_view, excel_role)) {
    if (!contains(flags, "role_inferred")) flags.emplace_back("role_inferred");
    score = std::min(*score, ROLE_DIVERGENCE_SCORE_CAP);
    log::info("research.mitigation.role_divergence", {{"prospect_id", prospect.id}, {"diverged", true}});
  }
  const std::string_view declared = prospect.role_from_excel ? text::strip(*prospect.role_from_excel) : "";
  // A declared role wins even when the model's differs; the disagreement then shows only in the
  // flag and the cap. Without one, the model's role is kept as written, blanks included.
  const std::optional<std::string> role =
      declared.empty() ? model_role : std::optional<std::string>(declared);

  json::array candidates;
  std::int64_t selected = 0;
  // Asks whether a list was given, not whether it has entries: an empty pinned list gives no
  // candidates and does not fall back to the web or the model.
  if (pinned_candidates) {
    // Must come before the move on the next line, because the range check reads the list's size.
    selected = pinned_in_range(pinned_candidates, pinned_index) ? pinned_index : 0;
    candidates = std::move(*pinned_candidates);
  } else {
    const json::array from_web = extract_candidates(web_results, prospect.full_name);
    const json::array from_model = coerce_candidates(field_or_null(answer, "candidates"));
    // Web candidates are the first argument of the merge, ahead of the model's. selected stays 0
    // here and so points at the top of the ranking.
    candidates = rank_candidates(merge_candidates(from_web, from_model), prospect);
  }

  json::array signals;
  // Anything but an array, such as a lone string or an object, leaves the list empty instead of
  // failing the research.
  if (const auto* s = field_or_null(answer, "relevant_signals").if_array()) signals = *s;
  std::vector<std::string> signal_texts;
  for (const auto& s : signals) signal_texts.push_back(as_text(s));
  const std::string summary = text_or_empty(field_or_null(answer, "company_summary"));
  const std::optional<std::string> website = text_or_none(field_or_null(answer, "company_website"));
  const std::optional<std::string> linkedin = text_or_none(field_or_null(answer, "linkedin_url"));
  json::array sources;
  if (const auto* s = field_or_null(answer, "sources").if_array()) sources = *s;

  // Takes the score after both caps, not the one the model gave.
  const std::int64_t interest = compute_interest_score(score, signal_texts, summary);
  std::optional<std::string_view> website_view;
  if (website) website_view = *website;
  const language::DetectedLanguage lang = language::detect_language(prospect.email, website_view, summary);

  // Logged before the return statement, whose moves take the contents of signals, flags and facts.
  // The event carries counts and flags, not the summary text, and rounds the confidence to two
  // decimals: 0.876 is logged as 0.88.
  log::info("research.complete", {{"prospect_id", prospect.id},
                                  {"signals", signals.size()},
                                  {"reliability_score", *score},
                                  {"reliability_flags", text_list(flags)},
                                  {"inferred_facts_count", facts.size()},
                                  {"detected_lang", lang.lang},
                                  {"detected_lang_confidence", std::round(lang.confidence * 100.0) / 100.0}});

  return ResearchResult(summary, website, role, linkedin, std::move(signals), std::move(sources), score,
                        std::move(flags), std::move(facts), std::move(candidates), selected, interest,
                        lang.lang, lang.confidence);
}

}  // namespace vokmar::core::research
