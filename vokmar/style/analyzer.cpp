/*
 * Turns an operator's stored mails into a written style guide: it reads the samples, builds one
 * prompt from them, asks the model, then saves the stripped answer on the user's row and returns
 * it. Both database steps go through `run_blocking` and have their own scope, so no session stays
 * open during the model call. Too few samples end the run with a `ValueError` before the model is
 * asked. Failures are not handled here but pass to the caller, where `run_analysis` turns them
 * into a status.
 */
#include "vokmar/style/analyzer.h"

#include <algorithm>
#include <utility>

#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/llm/get_llm.h"

namespace vokmar::style {

namespace log = core::log;
using models::StyleSample;
using models::User;

const std::string_view ANALYSIS_SYSTEM =
    "Sei un analista di stile epistolare professionale.\n"
    "Analizzi mail di business scritte da un operatore e produci una guida di stile\n"
    "sintetica che un AI generativo userà per scrivere nuove mail con lo stesso tono.\n"
    "Devi essere preciso, concreto e diretto. Non fare generalizzazioni vuote.";

// The two names in braces must match the constants in `analysis_user_message`. One that is renamed
// only here would reach the model as literal text.
const std::string_view ANALYSIS_USER_TPL =
    "Analizza le seguenti {n} mail scritte dallo stesso operatore.\n"
    "\n"
    "{samples_block}\n"
    "\n"
    "Produci una guida di stile in italiano (massimo 280 parole) strutturata così:\n"
    "\n"
    "TONO: (formale/semiformal/informale, caldo/neutro/distaccato, diretto/indiretto)\n"
    "APERTURA: (TIPO di apertura: registro, calore, presenza del nome del destinatario — SENZA riportare la "
    "formula esatta né nomi)\n"
    "CHIUSURA: (TIPO di congedo: registro, calore — SENZA riportare la formula esatta né nomi)\n"
    "RITMO E LUNGHEZZA: (frasi corte/lunghe, paragrafi, densità informativa)\n"
    "VOCABOLARIO PREFERITO: (parole o costruzioni che usa spesso)\n"
    "STILE DISTINTIVO: (2-3 caratteristiche uniche di questo operatore)\n"
    "COSA EVITARE: (costruzioni o toni assenti nello stile di questo operatore)\n"
    "\n"
    "VINCOLI SUL CONTENUTO DELLA GUIDA (obbligatori):\n"
    "- MAI includere nomi propri di persone o aziende presenti nelle mail (né chi firma né altri): la guida "
    "descrive lo STILE, non l'identità. L'identità del mittente arriva da un'altra fonte con priorità "
    "superiore.\n"
    "- MAI riportare firme o formule di saluto/congedo specifiche parola per parola: descrivi solo il tipo di "
    "apertura e chiusura.\n"
    "- MAI riportare testo in maiuscolo copiato dalle mail e MAI suggerire l'uso del maiuscolo per enfasi.\n"
    "- Solo tratti di stile: tono, struttura, ritmo, lunghezza delle frasi, vocabolario generico.\n"
    "\n"
    "Output: SOLO il testo della guida con le sezioni sopra. Nessun preambolo.";

// Numbers the mails from 1 in the order given. A mail with subject "Offerta" and body " Ciao "
// becomes "=== MAIL 1 ===", "Oggetto: Offerta", a blank line and "Ciao"; without a subject the
// "Oggetto" line is left out.
std::string samples_block(const std::vector<StyleSample>& samples) {
  std::string block;
  std::size_t number = 0;
  for (const StyleSample& s : samples) {
    block += "=== MAIL " + std::to_string(++number) + " ===\n";
    if (!s.subject.empty()) block += "Oggetto: " + s.subject + "\n\n";
    block += core::text::strip(*s.body);
    block += "\n\n";
  }
  // Removes the blank lines left after the last mail.
  return std::string(core::text::strip(block));
}

// Copies the template from left to right, swapping each placeholder as it is met. A mail that
// itself contains "{n}" therefore keeps it, where replacing over the finished text would turn it
// into the count.
std::string analysis_user_message(std::size_t n, std::string_view block) {
  static constexpr std::string_view N = "{n}";
  static constexpr std::string_view BLOCK = "{samples_block}";
  const std::string count = std::to_string(n);
  std::string out;
  std::string_view rest = ANALYSIS_USER_TPL;
  // Both placeholders are searched in the template alone, never in what was put in.
  while (!rest.empty()) {
    const std::size_t at_n = rest.find(N), at_block = rest.find(BLOCK);
    // `npos` is the largest `size_t`, so the minimum is the nearer placeholder, and it is `npos`
    // only when neither is left.
    const std::size_t at = std::min(at_n, at_block);
    if (at == std::string_view::npos) {
      out += rest;
      break;
    }
    out += rest.substr(0, at);
    if (at == at_n) {
      out += count;
      rest.remove_prefix(at + N.size());
    } else {
      out += block;
      rest.remove_prefix(at + BLOCK.size());
    }
  }
  return out;
}

// Both parameters are taken by value so that they live in the coroutine frame. The lambdas below
// refer to `user_id` from blocking work, across suspensions.
boost::asio::awaitable<std::string> analyze_style(std::string user_id, std::shared_ptr<core::llm::LLMClient> llm) {
  auto read = [&user_id] {
    return db::read_scope([&](db::Session& s) {
      // Takes the oldest samples first and stops at `MAX_SAMPLES`, so with more than that stored
      // the newest ones do not shape the guide.
      return s.select<StyleSample>("WHERE user_id = ? ORDER BY created_at ASC LIMIT ?", user_id,
                                   static_cast<std::int64_t>(MAX_SAMPLES));
    });
  };
  const std::vector<StyleSample> samples = co_await runtime::run_blocking(read);
  const std::size_t n = samples.size();
  // `run_analysis` puts this text in the operator's status entry, so it is worded for the
  // operator; 2 samples give "(caricati: 2)".
  if (n < MIN_SAMPLES)
    throw core::ValueError("Servono almeno " + std::to_string(MIN_SAMPLES) + " campioni per l'analisi (caricati: " +
                           std::to_string(n) + ")");

  const std::string block = samples_block(samples);
  const std::string model = get_settings().llm_model_research;
  if (!llm) llm = llm::get_llm();
  std::string user = analysis_user_message(n, block);

  log::info("style.analyze.start", {{"user_id", log::user_text(user_id)}, {"sample_count", n}});
  core::llm::GenerateOptions options;
  options.model = model;
  options.max_tokens = 1024;
  options.reasoning_effort = "low";
  std::string answer = co_await llm->generate(std::string(ANALYSIS_SYSTEM), std::move(user), std::move(options));
  std::string guide(core::text::strip(answer));

  auto store = [&user_id, &guide] {
    db::session_scope([&](db::Session& s) {
      // The row is loaded now, not before the model call, so the update does not write back fields
      // read before that wait. If the user no longer exists nothing is stored, yet the guide is
      // still returned.
      auto row = s.get<User>(user_id);
      if (!row) return;
      row->writing_style_summary = guide;
      s.update(*row);
    });
  };
  // `store` holds references to locals of this coroutine, so it has to be awaited here before they
  // go away.
  co_await runtime::run_blocking(store);
  log::info("style.analyze.done", {{"user_id", log::user_text(user_id)}, {"summary_chars", core::text::length(guide)}});
  co_return guide;
}

}  // namespace vokmar::style
