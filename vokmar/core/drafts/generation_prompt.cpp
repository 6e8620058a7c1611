/*
 * Assembles the Italian instructions that make a model write one outreach e-mail, by joining fixed
 * texts with values taken from the prospect, research, campaign and options arguments.
 * build_user_prompt drives the work: it concatenates the sender, company, register, style and
 * language sections, adds the large block from main_block, slips the operator's rules in near the
 * end and puts the reviewer's feedback in front. A section without data returns an empty string,
 * so it vanishes without leaving a gap. format_rules_block is a separate entry point that shares
 * only the dash-list helper, and the time_greeting functions supply the salutation. No state is
 * kept between calls.
 */
#include "vokmar/core/drafts/generation_prompt.h"

#include <date/date.h>
#include <date/tz.h>

#include <cstdio>
#include <set>

#include "vokmar/core/drafts/reply.h"
#include "vokmar/core/ingestion/prospect_company.h"
#include "vokmar/core/language/table.h"
#include "vokmar/core/text/py_str.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::generation {
namespace {

// --- fixed texts ---

constexpr std::string_view RELIABILITY_OPENING = "\nATTENZIONE — RELIABILITY BASSA (score: ";
// The opening, middle and closing pieces fit around two values, giving for example "(score:
// 40/100, flags: nessuno)". The closing piece starts with the bracket that the opening one left
// open.
constexpr std::string_view RELIABILITY_MIDDLE = "/100, flags: ";
constexpr std::string_view RELIABILITY_CLOSING =
    ")\n\nIl research ha bassa confidenza sui dati raccolti. Evita:\n- claim specifici sul ruolo del "
    "prospect "
    "(usa generici come \"in azienda\" se necessario)\n- riferimenti a clienti, dimensioni o tecnologie non "
    "confermate\n- dettagli che potrebbero risultare sbagliati se l'identificazione è ambigua\n\nResta su "
    "pain "
    "point GENERALI del settore. La mail va comunque a review umana.\n";

// The 0.6 in this text is written by hand, while the filtering uses FACT_CONFIDENCE_THRESHOLD.
// Change both together, or the prompt will announce a different limit from the one applied.
constexpr std::string_view FACTS_HEADING = "\nFATTI INFERITI UTILIZZABILI (confidence >= 0.6):\n";
constexpr std::string_view FACTS_NONE_USABLE = "(nessun fatto con confidence sufficiente)";
constexpr std::string_view FACTS_HIDDEN = "\n\nFATTI A BASSA CONFIDENCE — NASCOSTI (ignora): ";
constexpr std::string_view FACTS_MISSING = "\n\nATTENZIONE — CAMPI NON CONFERMATI: ";
// Stands in for the list of unconfirmed fields when every entry of DANGER_FIELDS has a usable
// fact. The heading before it and the closing text after it are written either way.
constexpr std::string_view FACTS_ALL_CONFIRMED = "nessuno (tutti i campi-trappola sono confermati)";
constexpr std::string_view FACTS_CLOSING =
    "\nPer i campi listati sopra NON hai informazioni affidabili. NON menzionarli\nnella mail. NON inventare "
    "città "
    "di lavoro, dimensioni azienda, seniority.\nSe vuoi essere generico usa \"nella tua azienda\" o \"nel "
    "vostro "
    "settore\"\nsenza specifici geografici o dimensionali.\n";

// Fills the company line of the PROSPECT block, while NO_COMPANY_SECTION adds the matching
// instructions further down. Both depend on the same empty company value in main_block, so they
// appear together or not at all.
constexpr std::string_view NO_COMPANY_LINE = "nessuna (privato / libero professionista)";
constexpr std::string_view NO_COMPANY_SECTION =
    "\nPROSPECT SENZA AZIENDA:\nQuesto prospect è un privato o un libero professionista, NON ha un'azienda.\n"
    "Rivolgiti direttamente alla PERSONA e alla sua attività professionale. NON\nscrivere \"la vostra "
    "azienda\" / "
    "\"la tua società\" e NON inventare un'azienda.\nPer un riferimento generico usa \"la tua attività\" o "
    "\"il "
    "tuo lavoro\".\n";

// The optional blocks inside main_block begin and end with a line break, so leaving one out still
// keeps its neighbours on separate lines.
constexpr std::string_view BRIEF_HEADING = "\nMATERIALI DI CAMPAGNA (brief caricati dall'utente):\n";
constexpr std::string_view BRIEF_CLOSING =
    "\n\nQuesti materiali sono il riferimento autorevole su offerta, prodotti,\npriorità e tono della "
    "campagna: da "
    "qui decidi COSA proporre e con QUALE\nangolo. Se descrivono prodotti o servizi del mittente, basa su "
    "quelli "
    "l'offerta\ndella mail. NON copiarne frasi alla lettera e NON elencarne i contenuti:\ncogli il punto "
    "rilevante "
    "per QUESTO prospect e integralo con naturalezza.\n";

// These three lines differ in the agreement they demand of first-person wording.
// sender_person_section picks at most one of them and writes no gender line when the value is
// something else.
constexpr std::string_view GENDER_FEMININE =
    "- Genere grammaticale: femminile. TUTTE le concordanze in prima persona (participi, aggettivi, "
    "qualifiche) al "
    "femminile: «specializzata», «laureata», «sono stata». MAI forme maschili riferite a chi scrive.\n";
constexpr std::string_view GENDER_MASCULINE =
    "- Genere grammaticale: maschile. TUTTE le concordanze in prima persona (participi, aggettivi, "
    "qualifiche) al "
    "maschile: «specializzato», «laureato», «sono stato».\n";
constexpr std::string_view GENDER_NEUTRAL =
    "- Genere grammaticale: neutro. EVITA le concordanze di genere in prima persona: preferisci forme neutre "
    "(«mi "
    "occupo di», «lavoro in», «ho esperienza in») a participi e aggettivi genderizzati.\n";
// This wording is referred to by name in STYLE_CLOSING, which sends the model to the IDENTITÀ
// MITTENTE section for names and signature. Renaming the heading means changing that text too.
constexpr std::string_view SENDER_PERSON_HEADING =
    "IDENTITÀ MITTENTE (PRIORITÀ ASSOLUTA — gerarchia delle fonti, livello 1):\n- Nome: ";
constexpr std::string_view SENDER_PERSON_NOT_GIVEN = "(non indicato)";
constexpr std::string_view SENDER_PERSON_CLOSING =
    "Chi scrive e chi firma questa mail è SOLO questa persona. NESSUN altro nome\nproprio può presentarsi "
    "come "
    "mittente, firmare o dire \"sono ...\": se negli\nesempi di scrittura, nella voce dell'operatore o "
    "altrove "
    "compare un nome\ndiverso, IGNORALO.\n\n";

constexpr std::string_view FORMALITY_LEI =
    "REGISTRO DELLA CAMPAGNA — VINCOLO RIGIDO: dai SEMPRE del Lei al destinatario, dall'apertura alla "
    "chiusura. Usa "
    "ESCLUSIVAMENTE le forme di cortesia (Lei/Le/Suo/Sua, «può», «vuole»). VIETATE le forme del tu "
    "(ti/tuo/tua/puoi/vuoi/sei/hai) in QUALSIASI punto della mail: mai mescolare i due registri.\n\n";
constexpr std::string_view FORMALITY_TU =
    "REGISTRO DELLA CAMPAGNA — VINCOLO RIGIDO: dai SEMPRE del tu al destinatario, dall'apertura alla "
    "chiusura. Usa "
    "ESCLUSIVAMENTE le forme del tu (ti/tuo/tua/puoi/vuoi). VIETATE le forme di cortesia (Lei/Le/Suo/Sua) in "
    "QUALSIASI punto della mail: mai mescolare i due registri.\n\n";

constexpr std::string_view STYLE_HEADING =
    "VOCE DELL'OPERATORE — SOLO stile, tono e struttura (rispetta SCRUPOLOSAMENTE questi tratti):\n";
// Ends with a blank line, as do the closing texts of the sender, register and language sections.
// Because each section brings its own separator, build_user_prompt can append them without
// checking which ones are empty.
constexpr std::string_view STYLE_CLOSING =
    "\n\nATTENZIONE — dalla voce dell'operatore prendi SOLO stile, tono, struttura e\nlunghezza delle frasi: "
    "IGNORA "
    "qualunque nome proprio, firma, formula di\nsaluto specifica o testo in MAIUSCOLO eventualmente "
    "presente. Nomi "
    "e firma\nvengono ESCLUSIVAMENTE dalla sezione IDENTITÀ MITTENTE (se presente); saluti\ne chiusure "
    "seguono le "
    "regole del system prompt e delle regole di campagna.\n\n";

constexpr std::string_view SENDER_HEADING = "AZIENDA MITTENTE (per conto di chi scrivi):\n- Nome: ";
// Refers to the CAMPAGNA and RESEARCH headings that main_block writes as literals, so those
// literals and this text have to keep the same names.
constexpr std::string_view SENDER_CLOSING =
    "\nQuesta è la TUA azienda. L'offerta descritta nella sezione CAMPAGNA è ciò che\nTU proponi al "
    "prospect: "
    "pitchala come offerta del mittente, NON trattarla come\nil dominio o il lavoro del prospect. PITCH "
    "INVERTITO "
    "VIETATO: l'attività e\nl'offerta del mittente sono SOLO quelle della sezione CAMPAGNA. NON "
    "attribuire\nmai al "
    "mittente l'attività, il settore, i prodotti o le tecnologie del PROSPECT\nche emergono dalla RESEARCH: "
    "quelli "
    "sono del DESTINATARIO. La research serve solo\na personalizzare l'aggancio iniziale, mai a descrivere "
    "cosa fa "
    "o vende il mittente.\n\n";

constexpr std::string_view LANGUAGE_HEADING = "LINGUA DELLA MAIL: ";
constexpr std::string_view LANGUAGE_CODE = " (codice ISO 639-1: ";
constexpr std::string_view LANGUAGE_WRITE_IN = ").\nScrivi l'intera mail in ";
constexpr std::string_view LANGUAGE_CLOSING =
    ". Saluto iniziale e finale, idiomi, registro e cortesie devono essere naturali e formali nella lingua "
    "target. "
    "Le regole strutturali del system prompt valgono identiche; cambia solo la lingua del testo.\n\n";

// Takes the place of the campaign description when that is blank, so the offer heading is never
// followed by nothing that the model might fill from the research.
constexpr std::string_view NO_OFFER =
    "(NESSUNA OFFERTA INDICATA per questa campagna. NON inventare né dedurre alcuna offerta, NON descrivere "
    "prodotti, servizi, settori o tecnologie del mittente, e soprattutto NON attribuire al mittente "
    "l'attività o il "
    "settore del PROSPECT emersi dalla research. Limitati a una presentazione molto generica del mittente e "
    "a un "
    "invito al confronto, senza citare NESSUN prodotto o servizio specifico)";

// Stops right after an opening bracket. main_block adds the part of the day, then
// REMINDER_TO_GREETING closes the bracket, so the result reads "ATTUALE (mattina), nella lingua
// della mail".
constexpr std::string_view OFFER_INSTRUCTION_TO_FASCIA =
    "\nISTRUZIONE OFFERTA: tra le offerte elencate sopra (sezione CAMPAGNA), seleziona\nquella più "
    "pertinente al "
    "settore e al ruolo del prospect. Menziona UNA SOLA nella\nmail. CIÒ CHE IL MITTENTE OFFRE È SOLO "
    "QUESTO. NON "
    "descrivere mai il mittente come\nse facesse l'attività, il settore, i prodotti o le tecnologie del "
    "PROSPECT "
    "emersi\ndalla sezione RESEARCH: la research serve solo per l'aggancio iniziale sul\ndestinatario, non "
    "per dire "
    "cosa vende il mittente. Se l'offerta di campagna è\nsartoria/abbigliamento, il mittente vende quello, "
    "non "
    "software o AI del prospect.\n\nNOTA: la firma del mittente e il footer di opt-out vengono appesi "
    "automaticamente\ndal sistema dopo la generazione. NON includerli nel body.\n\nREGOLE REMINDER:\n- Body "
    "INIZIA "
    "con un saluto adatto alla fascia oraria ATTUALE (";
constexpr std::string_view REMINDER_TO_GREETING =
    "), nella lingua della mail, seguito dal primo nome. In italiano: \"";
// Begins with the comma and quote that finish the sample greeting, as in "Buongiorno Maria,". Its
// last line must contain JSON_INSTRUCTION exactly, because that is where the operator's rules are
// inserted. It also announces an operator rule at the bottom of the prompt, which is the block
// placed there.
constexpr std::string_view REMINDER_CLOSING =
    ",\"\n- Body TERMINA con la formula di chiusura formale della lingua; MA se in fondo a questo prompt c'è "
    "una "
    "REGOLA DELL'OPERATORE sulla chiusura, usa ESATTAMENTE quella e NON «Cordiali saluti,»\n- Nessun em-dash "
    "(—)\n"
    "- Nessun bullet point\n- Nessuna apertura con riferimento a eventi o incontri passati\n- Body: 80-200 "
    "parole "
    "(saluto e chiusura inclusi)\n- Subject: 4-9 parole, minuscolo\n- Rispondi SOLO con JSON: {\"subject\": "
    "\"...\", \"body\": \"...\"}";
// A search key, not a text to append: build_user_prompt looks for it in the finished data block.
// It has to remain an exact substring of REMINDER_CLOSING, since without a match the operator's
// rules are left out of the user prompt.
constexpr std::string_view JSON_INSTRUCTION = "- Rispondi SOLO con JSON:";

// Heads the operator's rules inside the user prompt. OPERATOR_RULES_HEADING further down heads
// them in the block made by format_rules_block, with a different wording.
constexpr std::string_view OPERATOR_BLOCK_HEADING =
    "REGOLE DELL'OPERATORE (PRIORITÀ MASSIMA, rispettale ALLA LETTERA anche se contraddicono le formule di "
    "default "
    "come «Cordiali saluti,»; se una regola elenca più formule di chiusura, scegline UNA e usala come ultima "
    "riga "
    "del body):\n";

constexpr std::string_view REVIEWER_HEADING =
    "ISTRUZIONE REVISORE (PRIORITÀ ASSOLUTA — leggi prima di tutto il resto):\n";
constexpr std::string_view REVIEWER_CLOSING =
    "\n\nRiscrivi la mail COMPLETAMENTE partendo da zero: apertura diversa, struttura diversa, registro "
    "coerente "
    "con l'istruzione sopra.\nSe l'istruzione cambia il tono (es. \"formale\", \"più seria\"), rielabora "
    "anche "
    "l'oggetto di conseguenza.\nNON riciclare frasi o struttura della versione precedente.\n\n";

constexpr std::string_view DEFAULT_RULES_HEADING =
    "REGOLE DI SCRITTURA (rispettale tutte, insieme alle REGOLE ASSOLUTE qui sopra):\n";
constexpr std::string_view OPERATOR_RULES_HEADING =
    "REGOLE DELL'OPERATORE (PRIORITÀ MASSIMA): l'operatore ha scritto queste regole espressamente per questa "
    "campagna. Rispettale ALLA LETTERA. Se una è in conflitto con un'indicazione strutturale di stile vista "
    "sopra "
    "(per esempio la formula di chiusura «Cordiali saluti,», il saluto iniziale o il registro), PREVALE la "
    "regola "
    "dell'operatore: applicala al posto del default. L'unico limite sono le REGOLE ASSOLUTE anti-spam "
    "(niente "
    "em-dash, niente bullet, niente aperture-cliché, body 80-200 parole, subject 4-9 parole), che restano "
    "sempre "
    "valide.\n";

// --- helpers ---

// "- " + item for each item, joined by line breaks (none after the last).
std::string dash_lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    // Testing the output works as a "not the first item" check because each pass adds at least "-
    // ", even for an empty item.
    if (!out.empty()) out += '\n';
    out += "- ";
    out += item;
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The index is tested here, not the output, because an empty first item leaves the output
    // empty. With {"", "x"} and ", " the result is ", x", which keeps the place of the empty item.
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Copies the stripped text into a string of its own, so the result does not depend on how long the
// argument lives.
std::string trimmed(std::string_view s) { return std::string(text::strip(s)); }

// A fact's confidence; a missing or non-numeric one counts as 0.
double fact_confidence(const boost::json::object& fact) {
  const auto it = fact.find("confidence");
  if (it == fact.end()) return 0.0;
  const auto& v = it->value();
  if (v.is_double()) return v.get_double();
  // Boost.JSON keeps integers apart from doubles. A confidence written as 1 is stored as int64,
  // and without the integer branches it would fall through to 0 and the fact would be hidden.
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return 0.0;
}

// Reads a member as text whatever its JSON kind, since py_str does the conversion. A missing key
// gives an empty string instead of an exception.
std::string fact_member(const boost::json::object& fact, std::string_view key) {
  const auto it = fact.find(key);
  return it == fact.end() ? std::string() : text::py_str(it->value());
}

std::string two_decimals(double value) {
  char buffer[64];
  // snprintf is bounded by the buffer size and always terminates the text. A confidence of 1 is
  // shown as "1.00".
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

std::string reliability_section(const ResearchView& research) {
  const auto score = research.reliability_score();
  // An absent score counts as no warning, not as a low score. With the limit at 65, a score of 64
  // adds the section and 65 does not.
  if (!score || *score >= RELIABILITY_WARNING_BELOW) return {};
  const auto flags = research.flags_list();
  std::string out(RELIABILITY_OPENING);
  out += std::to_string(*score);
  out += RELIABILITY_MIDDLE;
  out += flags.empty() ? std::string("nessuno") : join(flags, ", ");
  out += RELIABILITY_CLOSING;
  return out;
}

// Sorts the facts into shown and hidden ones, then lists the danger fields that no usable fact
// covers. For instance, a work_city fact at 0.8 and a team_size fact at 0.3 give one shown line,
// team_size among the hidden names, and role_seniority, company_size and team_size as not
// confirmed.
std::string facts_section(const ResearchView& research) {
  std::vector<std::string> usable_lines;
  // Only field names go into the sets, so repeated names collapse into one and the hidden ones
  // come out in alphabetical order. The usable lines stay in a vector, which keeps the order of
  // the research and a line for each fact.
  std::set<std::string> usable_fields;
  std::set<std::string> hidden_fields;
  for (const auto& fact : research.facts_list()) {
    const double confidence = fact_confidence(fact);
    std::string field = fact_member(fact, "field");
    // The raw number is compared, not the rounded one that is printed. A confidence of 0.599 is
    // hidden even though two decimals would show it as 0.60.
    if (confidence >= FACT_CONFIDENCE_THRESHOLD) {
      usable_lines.push_back(field + ": " + fact_member(fact, "value") + " (confidence " +
                             two_decimals(confidence) + ")");
      // The name is moved only after the line above has used it, so these two statements cannot
      // change places.
      usable_fields.insert(std::move(field));
    } else {
      // Only the name of a weak fact is kept. Its value never reaches the prompt, so the model
      // cannot repeat it.
      hidden_fields.insert(std::move(field));
    }
  }
  std::vector<std::string> missing;
  for (const auto field : DANGER_FIELDS)
    if (!usable_fields.contains(std::string(field))) missing.emplace_back(field);
  // With no usable line, usable_fields is empty as well, so all the danger fields are missing and
  // the two conditions exclude each other. That would change if DANGER_FIELDS became empty.
  if (usable_lines.empty() && missing.empty()) return {};  // cannot happen: kept for the rule's sake

  std::string out(FACTS_HEADING);
  out += usable_lines.empty() ? std::string(FACTS_NONE_USABLE) : dash_lines(usable_lines);
  out += FACTS_HIDDEN;
  out += hidden_fields.empty()
             ? std::string("nessuno")
             : join(std::vector<std::string>(hidden_fields.begin(), hidden_fields.end()), ", ");
  out += FACTS_MISSING;
  out += missing.empty() ? std::string(FACTS_ALL_CONFIRMED) : join(missing, ", ");
  out += FACTS_CLOSING;
  return out;
}

std::string sender_person_section(const UserPromptOptions& o) {
  const std::string first = trimmed(o.sender_first_name);
  const std::string last = trimmed(o.sender_last_name);
  // One of the two names is enough to produce the section, and the other is then shown as "(non
  // indicato)". With both blank there is no section, even if a gender or a role is set.
  if (first.empty() && last.empty()) return {};
  // Stripping and lowercasing let a value such as " Femminile " match the comparisons below.
  const std::string gender = text::lower(text::strip(o.sender_gender));
  const std::string role = trimmed(o.sender_role_title);

  std::string out(SENDER_PERSON_HEADING);
  // Both branches are views, one of a constant and one of the local string, which outlives the
  // append.
  out += first.empty() ? SENDER_PERSON_NOT_GIVEN : std::string_view(first);
  out += "\n- Cognome: ";
  out += last.empty() ? SENDER_PERSON_NOT_GIVEN : std::string_view(last);
  out += "\n";
  if (gender == "femminile") {
    out += GENDER_FEMININE;
  } else if (gender == "maschile") {
    out += GENDER_MASCULINE;
  } else if (gender == "neutro") {
    out += GENDER_NEUTRAL;
  }
  if (!role.empty()) {
    out += "- Ruolo: ";
    out += role;
    out += "\n";
  }
  out += SENDER_PERSON_CLOSING;
  return out;
}

// Returns a view of a constant with static lifetime, so nothing dangles once the local string is
// gone. A value other than "lei" or "tu", after stripping and lowercasing, adds no register
// constraint.
std::string_view formality_section(const CampaignView& campaign) {
  const std::string formality = text::lower(text::strip(campaign.formality));
  if (formality == "lei") return FORMALITY_LEI;
  if (formality == "tu") return FORMALITY_TU;
  return {};
}

// A summary made only of white space counts as absent. Otherwise it sits between a heading and a
// closing that limit it to style, so names or signatures in it are not taken as the sender's.
std::string style_section(const UserPromptOptions& o) {
  const std::string summary = trimmed(o.writing_style_summary);
  if (summary.empty()) return {};
  return std::string(STYLE_HEADING) + summary + std::string(STYLE_CLOSING);
}

std::string sender_section(const UserPromptOptions& o) {
  const std::string name = trimmed(o.company_name);
  if (name.empty()) return {};
  return std::string(SENDER_HEADING) + name + std::string(SENDER_CLOSING);
}

std::string language_section(std::string_view target_language) {
  // A code that lang_name does not know is used as its own name, so the section still names a
  // language in both places.
  const std::string_view name = language::lang_name(target_language).value_or(target_language);
  std::string out(LANGUAGE_HEADING);
  out += name;
  out += LANGUAGE_CODE;
  out += target_language;
  out += LANGUAGE_WRITE_IN;
  out += name;
  out += LANGUAGE_CLOSING;
  return out;
}

// Builds the part of the prompt that is always present: prospect, research, campaign and the
// closing reminders. The values are worked out first and the text is then appended strictly in
// reading order. Its last piece must remain REMINDER_CLOSING, which carries the insertion point
// used by build_user_prompt.
std::string main_block(const ProspectView& prospect, const ResearchView& research,
                       const CampaignView& campaign, const UserPromptOptions& o) {
  const auto signals = research.signals_list();
  const auto sources = research.sources_list();
  const std::string reliability = reliability_section(research);
  const std::string facts = facts_section(research);

  const auto words = text::split(prospect.full_name);
  // Only the first word is used for the greeting, so "Maria Rossi" becomes "Maria". The emptiness
  // check is needed because front() on an empty vector is undefined.
  const std::string first_name = words.empty() ? std::string() : words.front();
  // Computed once and used in the prospect lines and in the reminders, so both show the same
  // greeting even if the hour changes while the text is being built. Passing an instant in the
  // options makes the result repeatable.
  const TimeGreeting greeting =
      o.now ? time_greeting(*o.now, o.send_timezone) : time_greeting(o.send_timezone);

  const std::string company =
      ingestion::prospect_company::effective_company(std::string_view(prospect.company_name));
  // The role from the spreadsheet wins over the one inferred by the research. An empty string
  // counts like an absent value at each step, which is why the emptiness is tested again instead
  // of chaining value_or.
  std::string role = prospect.role_from_excel.value_or("");
  if (role.empty()) role = research.inferred_role().value_or("");
  if (role.empty()) role = "non specificato";
  const std::string description = trimmed(campaign.description);

  std::string out;
  // Sets aside room up front to save reallocations. It is not a limit, and longer texts still grow
  // as usual.
  out.reserve(8192);
  out += "PROSPECT:\n- Nome completo: ";
  out += prospect.full_name;
  out += "\n- Primo nome (per il saluto \"";
  out += greeting.greeting_it;
  out += " X,\"): ";
  out += first_name;
  out += "\n- Email: ";
  out += prospect.email;
  out += "\n- Azienda: ";
  out += company.empty() ? std::string(NO_COMPANY_LINE) : company;
  out += "\n- Ruolo: ";
  out += role;
  out += "\n- Categoria: ";
  out += prospect.category;
  out += "\n\nRESEARCH:\n- Company summary: ";
  out += research.company_summary();
  out += "\n- Segnali per personalizzazione:\n";
  out += signals.empty() ? std::string("Nessuno") : dash_lines(signals);
  out += "\n- Fonti: ";
  out += sources.empty() ? std::string("Nessuna") : join(sources, ", ");
  out += "\n";
  out += reliability;
  out += facts;
  // Comes after the research sections and before the campaign, so the ban on inventing a company
  // is read before the offer.
  if (company.empty()) out += NO_COMPANY_SECTION;
  out += "\nCAMPAGNA:\n- Nome: ";
  out += campaign.name;
  out += "\n- Offerte / Descrizione:\n";
  out += description.empty() ? std::string(NO_OFFER) : description;
  out += "\n";
  // Tested without trimming, unlike the description, so the materials are inserted exactly as the
  // caller joined them.
  if (!o.brief_context.empty()) {
    out += BRIEF_HEADING;
    out += o.brief_context;
    out += BRIEF_CLOSING;
  }
  out += OFFER_INSTRUCTION_TO_FASCIA;
  out += greeting.fascia;
  out += REMINDER_TO_GREETING;
  out += greeting.greeting_it;
  out += " ";
  out += first_name;
  out += REMINDER_CLOSING;
  return out;
}

}  // namespace

TimeGreeting time_greeting_for_hour(int hour) noexcept {
  // The lower bound is included and the upper one is not: 13 is still "mattina" and 14 is already
  // "pomeriggio". The hours from 18 to 23 and from 0 to 4 fall through to the evening greeting.
  if (hour >= 5 && hour < 14) return {"mattina", "Buongiorno"};
  if (hour >= 14 && hour < 18) return {"pomeriggio", "Buon pomeriggio"};
  return {"sera", "Buonasera"};
}

TimeGreeting time_greeting(Instant now, std::string_view tz_name) {
  const date::time_zone* zone = resolve_timezone(tz_name);
  // Converting to local time applies the zone's offset at that very instant, daylight saving
  // included. In Europe/Rome, 12:30 UTC is 14:30 in July, giving "pomeriggio", but 13:30 in
  // January, giving "mattina".
  const auto local = zone->to_local(now);
  // Flooring the local time to days gives midnight on the wall clock, so the difference is the
  // time of day shown there. It stays below 24 hours, even on days when the clocks change, and the
  // hour passed on is therefore 0 to 23.
  const auto since_midnight = local - date::floor<date::days>(local);
  return time_greeting_for_hour(static_cast<int>(date::floor<std::chrono::hours>(since_midnight).count()));
}

TimeGreeting time_greeting(std::string_view tz_name) { return time_greeting(now_utc(), tz_name); }

std::string format_rules_block(const std::vector<std::string>& default_rules,
                               const std::vector<std::string>& operator_rules) {
  std::string out;
  if (!default_rules.empty()) {
    out += DEFAULT_RULES_HEADING;
    out += dash_lines(default_rules);
  }
  if (!operator_rules.empty()) {
    // The blank line is added only if built-in rules were written, so operator rules on their own
    // start directly with their heading.
    if (!out.empty()) out += "\n\n";
    out += OPERATOR_RULES_HEADING;
    out += dash_lines(operator_rules);
  }
  return out;
}

std::string build_user_prompt(const ProspectView& prospect, const ResearchView& research,
                              const CampaignView& campaign, const UserPromptOptions& options) {
  // The sender's identity comes first, matching the top priority its heading claims. The main
  // block has to be in place before the operator's rules are handled, because the search below
  // looks for a phrase that it ends with.
  std::string data_block = sender_person_section(options);
  data_block += sender_section(options);
  data_block += formality_section(campaign);
  data_block += style_section(options);
  data_block += language_section(options.target_language);
  data_block += main_block(prospect, research, campaign, options);

  if (!options.operator_rules.empty()) {
    // The search runs on the data block before the feedback is put in front, so a reviewer's text
    // that quotes the same phrase cannot move the insertion point.
    const std::size_t at = data_block.find(JSON_INSTRUCTION);
    if (at != std::string::npos) {
      std::string block(OPERATOR_BLOCK_HEADING);
      block += dash_lines(options.operator_rules);
      // The blank line separates the last rule from the JSON instruction, which the insertion
      // pushes down and which thus stays the final line of the reminders.
      block += "\n\n";
      data_block.insert(at, block);
    }
  }

  std::string prompt;
  // Feedback goes before everything else, since its heading tells the model to read it first.
  // Without feedback the prompt begins with the data block.
  if (!options.feedback.empty()) {
    prompt += REVIEWER_HEADING;
    prompt += options.feedback;
    prompt += REVIEWER_CLOSING;
  }
  prompt += data_block;
  // The explicit string makes a copy that the caller owns, independent of the local prompt that
  // ends here.
  return std::string(text::strip(prompt));
}

}  // namespace vokmar::core::drafts::generation
