#include "vokmar/core/drafts/default_rules.h"

namespace vokmar::core::drafts {

// UTF-8 text: rule 0 holds an em dash, rules 2, 7 and 8 quote with guillemets; every apostrophe
// is the plain one.
const std::array<std::string_view, DEFAULT_RULES_COUNT> DEFAULT_RULES = {
    "Vietato l'em-dash (\u2014): usa virgole, punti o parentesi.",
    "Vietati i bullet point e gli elenchi nel corpo della mail: solo prosa continua.",
    "Vietate le formule di apertura generiche come \u00abSpero che questa email ti trovi bene\u00bb.",
    "Tono diretto e professionale, mai entusiastico, mai linguaggio da marketing.",
    "Una sola call-to-action, soft: apri uno spazio di conversazione senza chiedere esplicitamente un "
    "meeting.",
    "Lunghezza ottimale del corpo: tra 80 e 150 parole, senza frasi riempitive.",
    "Oggetto di 4-9 parole, senza clickbait e senza punti esclamativi.",
    "Evita il gergo da marketing: niente \u00ableverage\u00bb, \u00absinergia\u00bb, \u00abecosistema\u00bb, "
    "\u00absbloccare il potenziale\u00bb.",
    "Scrivi in italiano naturale, non tradotto dall'inglese: niente calchi come \u00abfare leva su\u00bb.",
    "Personalizza l'apertura sul settore o sul pain point del prospect emerso dalla research.",
    "Massimo un link nella mail e nessun allegato.",
};

}  // namespace vokmar::core::drafts
