/*
 * Classifies single words by looking them up in fixed word lists. Every is_* test folds its token
 * with text::fold_token and asks for an exact match in one set, or in two for is_role_token. Only
 * the token is folded, never the entries, so the lists must already hold the folded spelling. The
 * tests are independent and some lists overlap, so one word can pass several tests and the order
 * in which a caller asks them matters. The sets are const and filled during static initialisation:
 * reading them needs no lock, but another unit's static initialisers must not count on them being
 * ready.
 */
#include "vokmar/core/scout/names.h"

#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

// Entries are single lower-case words without accents, such as niccolo, giosue or jurgen. An entry
// in a spelling that fold_token never returns would sit here unmatched, with no error to show it.
// Nothing derives one form from another, so variants and compounds each need their own entry:
// niccolo and nicolo are both listed, and pierluigi stands beside piero and luigi. A word entered
// twice does no harm, since the set keeps one copy. Before adding a name, look for it in the other
// lists, because their tests will go on accepting it as well.
const std::unordered_set<std::string> GIVEN_NAMES = {
    "achille", "ada", "adam", "adamo", "adele", "adriana", "adriano", "agata", "agnese", "agostino", "ahmed",
    "alan", "albert", "alberto", "aldo", "alessandra", "alessandro", "alessia", "alessio", "alex",
    "alexander", "alexandra", "alfio", "alfonso", "alfredo", "ali", "alice", "alma", "alvise", "amalia",
    "ambra", "amedeo", "amelia", "amerigo", "amy", "ana", "andrea", "andreas", "andrei", "andrew", "angela",
    "angelica", "angelo", "anita", "anna", "annalisa", "annamaria", "annunziata", "anthony", "antonella",
    "antonello", "antonia", "antonietta", "antonino", "antonio", "arianna", "armando", "arnaldo", "arturo",
    "assunta", "attilio", "augusto", "aurelia", "aurelio", "aurora", "azzurra", "baldassarre", "barbara",
    "battista", "beatrice", "ben", "benedetta", "benedetto", "benjamin", "beppe", "bernardo", "biagio",
    "bianca", "brian", "bruna", "bruno", "calogero", "camilla", "camillo", "carla", "carlo", "carlos",
    "carlotta", "carmela", "carmelo", "carmen", "carmine", "carol", "carolina", "caroline", "caterina",
    "catherine", "cecilia", "cesare", "charles", "chiara", "chris", "christian", "christine", "christopher",
    "cinzia", "ciro", "clara", "claudia", "claudio", "concetta", "consuelo", "corrado", "cosimo",
    "costantino", "costanza", "cristian", "cristiano", "cristina", "dalila", "damiano", "dan", "daniel",
    "daniela", "daniele", "danilo", "dante", "dario", "david", "davide", "debora", "delia", "denise",
    "dennis", "diana", "diego", "dino", "dmitri", "domenico", "donatella", "donato", "dorotea", "edda",
    "edmondo", "edoardo", "edward", "egidio", "elda", "elena", "eleonora", "elia", "eliana", "elio", "elisa",
    "elisabetta", "elizabeth", "elvira", "emanuela", "emanuele", "emilia", "emiliano", "emilio", "emily",
    "emma", "ennio", "enrica", "enrico", "enzo", "eric", "erica", "erika", "ermanno", "ernesto", "ersilia",
    "ester", "ettore", "eugenia", "eugenio", "eva", "ezio", "fabiana", "fabiano", "fabio", "fabiola",
    "fabrizio", "fatima", "fausto", "federica", "federico", "ferdinando", "fernanda", "fernando", "filippo",
    "filomena", "fiorella", "fiorenza", "fiorenzo", "flavia", "flavio", "fortunato", "franca", "francesca",
    "francesco", "franco", "francois", "frank", "fulvio", "gabriele", "gabriella", "gaetano", "gaia", "gary",
    "gaspare", "gemma", "gennaro", "george", "gerardo", "germano", "giacomo", "giada", "giampaolo",
    "giampiero", "giancarlo", "gianfranco", "gianluca", "gianluigi", "gianmarco", "gianmaria", "gianna",
    "gianni", "gianpaolo", "gianpiero", "gigi", "gilberto", "gilda", "gina", "ginevra", "gino", "gioacchino",
    "giordano", "giorgia", "giorgio", "giosue", "giovanna", "giovanni", "girolamo", "giuditta", "giulia",
    "giuliana", "giuliano", "giulio", "giuseppe", "giuseppina", "gloria", "grazia", "graziano", "graziella",
    "gregorio", "greta", "guglielmo", "guido", "gustavo", "hans", "harry", "helen", "henry", "ibrahim", "ida",
    "ignazio", "igor", "ilaria", "ilenia", "immacolata", "ines", "iolanda", "irene", "iris", "isabel",
    "isabella", "italo", "ivan", "ivana", "ivano", "ivo", "jack", "jacob", "jacopo", "james", "jan", "jane",
    "jason", "javier", "jean", "jeff", "jennifer", "jessica", "jim", "joe", "john", "jonathan", "jorge",
    "jose", "joseph", "juan", "julia", "julie", "jurgen", "karen", "karl", "kate", "katherine", "kevin",
    "klaus", "lamberto", "lapo", "lara", "laura", "laurent", "lavinia", "leandro", "leonardo", "leone",
    "leopoldo", "letizia", "lidia", "liliana", "linda", "lino", "lisa", "livia", "livio", "lodovico",
    "loredana", "lorella", "lorena", "lorenzo", "luca", "lucia", "luciana", "luciano", "lucio", "lucrezia",
    "lucy", "ludovica", "ludovico", "luigi", "luis", "luisa", "luke", "maddalena", "manlio", "manuel",
    "manuela", "mara", "marcella", "marcello", "marco", "margherita", "maria", "mariangela", "marianna",
    "mariano", "marie", "mariella", "marilena", "marina", "marinella", "marino", "mario", "marisa", "mark",
    "markus", "marta", "martin", "martina", "martino", "mary", "marzia", "marzio", "massimiliano", "massimo",
    "matilde", "matteo", "matthew", "matthias", "mattia", "maura", "maurizio", "mauro", "max", "melania",
    "melissa", "michael", "michel", "michela", "michelangelo", "michele", "michelle", "miguel", "mike",
    "milena", "mirco", "mirella", "miriam", "mirko", "mohamed", "mohammed", "monica", "morena", "moreno",
    "nadia", "nancy", "nando", "natale", "natalia", "nazareno", "nello", "niccolo", "nicholas", "nick",
    "nicola", "nicolas", "nicole", "nicoletta", "nicolo", "nina", "nino", "noemi", "norberto", "norma",
    "nunzio", "olga", "olimpia", "oliver", "olivia", "olivier", "omar", "orazio", "oreste", "oriana",
    "orietta", "orlando", "ornella", "oscar", "osvaldo", "otello", "ottavia", "ottavio", "pablo", "pamela",
    "paola", "paolo", "pasquale", "patricia", "patrick", "patrizia", "patrizio", "paul", "pedro", "peter",
    "philip", "philippe", "piera", "pierangelo", "piergiorgio", "pierluigi", "piero", "pierpaolo", "pierre",
    "pietro", "pino", "placido", "rachel", "rachele", "raffaele", "raffaella", "raffaello", "raimondo",
    "ralph", "raul", "rebecca", "remo", "renata", "renato", "renzo", "riccardo", "richard", "rinaldo", "rino",
    "rita", "rob", "robert", "roberta", "roberto", "rocco", "rodolfo", "romano", "romeo", "romina", "romolo",
    "rosa", "rosalba", "rosalia", "rosanna", "rosaria", "rosario", "rossana", "rossella", "ruben", "ruggero",
    "ryan", "sabino", "sabrina", "salvatore", "sam", "samanta", "samantha", "samuele", "sandra", "sandro",
    "santo", "sara", "sarah", "saverio", "scott", "sean", "sebastiano", "serena", "sergey", "sergio",
    "settimio", "severino", "silvana", "silvano", "silvestro", "silvia", "silvio", "simon", "simona",
    "simone", "sofia", "sonia", "sophie", "stefan", "stefania", "stefano", "steve", "steven", "susan",
    "susanna", "tamara", "tarcisio", "teodoro", "teresa", "thomas", "tim", "tiziana", "tiziano", "tom",
    "tommaso", "toni", "tony", "tullio", "ubaldo", "ugo", "ulisse", "umberto", "valentina", "valentino",
    "valeria", "valerio", "vanessa", "vania", "vanni", "vasco", "vera", "veronica", "victor", "victoria",
    "vincenzo", "vinicio", "virgilio", "virginia", "vito", "vittore", "vittoria", "vittorio", "viviana",
    "vladimir", "walter", "wanda", "william", "wolfgang", "ylenia", "youssef", "zeno",
};

// The larger of the two sets behind is_role_token. Whole words are compared, so related forms are
// listed one by one: order and orders, info, infos and information, parrucchiera, parrucchiere and
// parrucchieri. A longer word that merely contains an entry is not matched through it. noreply is
// an entry and so are its halves no and reply, which lets it be recognised whether it arrives
// joined or already split. The cost of such short entries is that it, no, hi and com count as
// roles wherever they turn up, so a new short word should be weighed against real names.
const std::unordered_set<std::string> ROLE_LOCALPART_TOKENS = {
    "abbigliamento", "abuse", "academy", "acceleratore", "acciaio", "accountant", "accounting", "acquisti",
    "admin", "administrator", "advisor", "advisory", "affari", "affiliate", "affiliati", "affittacamere",
    "affitti", "agency", "agente", "agenti", "agenzia", "agricola", "agriturismo", "agronomo", "albergo",
    "allarmi", "alluminio", "ambiente", "ambulatorio", "amministrativo", "amministratore", "amministrazione",
    "amministrazioni", "analisi", "antennista", "apicoltura", "app", "apps", "arch", "architetto", "area",
    "arredamento", "arredo", "artigianato", "artigiani", "artigiano", "asilo", "assicurazioni", "assistenza",
    "association", "associazione", "atelier", "attorney", "author", "auto", "autofficina", "automazione",
    "automazioni", "autonoleggio", "autosalone", "autoscuola", "avv", "avvocato", "azienda", "aziende",
    "babysitter", "badante", "bagni", "banca", "bank", "bar", "barber", "bb", "beauty", "benvenuti",
    "biblioteca", "bijoux", "billing", "bio", "biomasse", "birreria", "bistro", "bistrot", "blog", "bnb",
    "bonifiche", "booking", "borse", "bottega", "bounce", "bounces", "boutique", "branch", "broker", "caf",
    "cafe", "caffe", "caffetteria", "calcestruzzo", "caldaie", "calzature", "campeggio", "camping",
    "cantiere", "cantieri", "cantina", "car", "cardiologia", "care", "career", "careers", "carrozzeria",
    "carrozziere", "cars", "cartoleria", "cartongesso", "cartotecnica", "cascina", "caseificio", "catering",
    "cemento", "center", "central", "centrale", "centre", "centro", "ceo", "ceramica", "ceramiche", "cert",
    "certificata", "cfo", "chiesa", "chiropratico", "ciao", "cimitero", "cinema", "circolo", "cliente",
    "clienti", "climatizzazione", "clinic", "clinica", "cloud", "club", "cmo", "coach", "coaching", "com",
    "comitato", "commerce", "commerciale", "commerciali", "commercialista", "comms", "communication",
    "communications", "company", "complaints", "comune", "comunicazione", "concessionaria", "condizionatori",
    "condominio", "consegne", "consorzio", "consulente", "consulenti", "consulenza", "consultant",
    "consulting", "contabilita", "contact", "contacts", "contatti", "contatto", "controllo", "convento",
    "coo", "cooperativa", "copywriter", "corp", "corporation", "cosmetici", "costruzioni", "counseling",
    "counselor", "coworking", "credit", "credito", "cto", "cucina", "cura", "customer", "daemon", "delivery",
    "demo", "demolizioni", "dental", "dentist", "dentista", "department", "deposito", "dept", "dermatologia",
    "design", "designer", "desk", "detective", "dev", "developer", "development", "diagnostica", "dietista",
    "dietologo", "digital", "dipartimento", "direction", "direttore", "direttrice", "direzione", "discoteca",
    "distributore", "ditta", "division", "divisione", "docente", "dogsitter", "domotica", "donotreply",
    "dott", "dottor", "dottoressa", "dpo", "dr", "east", "eco", "ecologia", "ecommerce", "edicola",
    "edilizia", "editor", "editorial", "efficienza", "elettrica", "elettrici", "elettricista", "elettrico",
    "elettrodomestici", "elettronica", "email", "energia", "energy", "engineering", "enoteca", "environment",
    "eolico", "erboristeria", "est", "esterne", "estetica", "estetista", "eu", "europa", "europe", "event",
    "eventi", "events", "example", "expo", "export", "fabbrica", "falegname", "falegnameria", "farm",
    "farmacia", "fashion", "fattoria", "fatturazione", "fatture", "feedback", "ferramenta", "fiere",
    "filiale", "film", "finance", "finanza", "fioreria", "fiorista", "fisioterapia", "fisioterapico",
    "fisioterapista", "fitness", "fondazione", "food", "formazione", "fornitori", "forno", "foto",
    "fotografa", "fotografia", "fotografo", "fotovoltaico", "foundation", "franchising", "frantoio",
    "friggitoria", "front", "frontdesk", "funebri", "furniture", "galleria", "garage", "garanzia",
    "gastronomia", "gdpr", "gelateria", "generali", "geologo", "geom", "geometra", "gestione", "giardinaggio",
    "giardiniere", "ginecologia", "gioielleria", "gioielli", "global", "gomma", "gommista", "grafica",
    "grafico", "graniti", "green", "group", "gruppo", "guide", "gym", "hardware", "headquarters", "health",
    "hello", "help", "helpdesk", "hi", "hobbistica", "holding", "home", "homepage", "hostel", "hostmaster",
    "hotel", "hq", "hr", "hub", "ict", "idraulica", "idraulici", "idraulico", "igienista", "illustratore",
    "imballaggi", "imbianchino", "immobili", "immobiliare", "immobiliari", "impianti", "impiantista",
    "import", "impresa", "imprese", "incubatore", "industria", "industriale", "industriali", "industrie",
    "infermiera", "infermiere", "infissi", "info", "informatica", "informatici", "information",
    "informazioni", "infos", "ing", "ingegnere", "ingegneria", "innovation", "innovazione", "insegnante",
    "installatore", "installazioni", "insurance", "interior", "international", "internazionale", "interprete",
    "investigatore", "investigazioni", "investimenti", "investment", "investor", "investors", "invoice",
    "invoices", "istituto", "istruttore", "istruttrice", "it", "italia", "italian", "italy", "job", "jobs",
    "kitchen", "lab", "laboratori", "laboratorio", "labs", "lavanderia", "lavora", "lavoro", "law", "lawyer",
    "legal", "legale", "legatoria", "legno", "lezioni", "libreria", "lido", "locanda", "logistica",
    "logistics", "logopedista", "ludoteca", "macelleria", "magazzini", "magazzino", "mail", "mailer",
    "management", "maneggio", "manifattura", "manutenzione", "manutenzioni", "marketing", "marmi", "marmo",
    "massaggi", "massaggiatore", "massaggiatrice", "masseria", "master", "meccanica", "meccanico", "media",
    "mediatore", "medical", "mentor", "metalli", "ministero", "mobili", "moda", "monastero", "mondo", "moto",
    "movimento", "municipio", "museo", "music", "musica", "negozi", "negozio", "net", "network", "networking",
    "news", "newsletter", "nido", "no", "noleggio", "nord", "noreply", "north", "notary", "notizie",
    "nutrizione", "nutrizionista", "occhiali", "oculistica", "odontoiatria", "offers", "offerta", "offerte",
    "office", "officina", "oleificio", "online", "onoranze", "optometrista", "oratorio", "order", "orders",
    "ordine", "ordini", "oreficeria", "org", "organizer", "orologi", "ortopedia", "ostello", "osteopata",
    "osteria", "ostetrica", "ottica", "ottico", "ovest", "packaging", "pagamenti", "palestra", "panetteria",
    "panificio", "paninoteca", "parafarmacia", "parrocchia", "parrucchiera", "parrucchiere", "parrucchieri",
    "partner", "partners", "partnership", "parts", "pasticceria", "patronato", "pavimenti", "payment",
    "payments", "pec", "pediatria", "personal", "pescheria", "petsitter", "pharmacy", "photo", "photography",
    "piastrellista", "pietra", "piscina", "pizzeria", "planner", "plastica", "podere", "podologo", "point",
    "poliambulatorio", "posta", "postacert", "postmaster", "prenotazione", "prenotazioni", "presidenza",
    "press", "preventivi", "preventivo", "privacy", "procacciatore", "procurement", "production",
    "produzione", "prof", "professore", "professoressa", "profumeria", "profumi", "progettazione",
    "programmatore", "promo", "promozioni", "provincia", "psicologa", "psicologia", "psicologo",
    "psicoterapeuta", "psicoterapia", "pub", "pubbliche", "pulizia", "pulizie", "punto", "purchasing",
    "qualita", "quality", "quotation", "quote", "quotes", "radio", "radiologia", "rag", "ragioniere",
    "rappresentante", "rappresentanze", "realestate", "reception", "reclami", "recruiting", "recupero",
    "redazione", "regione", "relations", "relazioni", "rent", "rental", "reparto", "reply", "request",
    "requests", "research", "reservations", "resi", "residence", "residenza", "residenze", "resort",
    "restaurant", "restauratore", "restauro", "reti", "returns", "revisore", "riabilitazione", "ricambi",
    "ricerca", "richieste", "riciclo", "rifiuti", "riparazione", "riparazioni", "ripetizioni", "riposo",
    "risorse", "ristorante", "robotica", "rosticceria", "rsa", "saldatura", "sales", "salumeria", "salute",
    "salve", "sample", "santuario", "sartoria", "scarpe", "scavi", "school", "scuderia", "scuola", "sector",
    "security", "sede", "sedi", "segnalazioni", "segreteria", "selezione", "sem", "seo", "serigrafia",
    "serramenti", "serramentista", "service", "services", "servizi", "servizio", "settore", "shipping",
    "shop", "shopping", "showroom", "sicurezza", "sig", "sindacato", "sistemi", "site", "sito", "smaltimento",
    "social", "societa", "software", "solare", "south", "spa", "space", "spedizioni", "sport", "sportello",
    "sports", "stabilimenti", "stabilimento", "staff", "stampa", "stampa3d", "startup", "stazione",
    "stireria", "store", "studio", "sud", "suggerimenti", "supplier", "suppliers", "support", "supporto",
    "sviluppatore", "sviluppo", "sysadmin", "tabaccheria", "tappezziere", "taverna", "team", "teatro", "tech",
    "technical", "tecnica", "tecnici", "tecnico", "telecomunicazioni", "telefonia", "tenuta", "terme",
    "termici", "termoidraulica", "terra", "tesoreria", "tessuti", "test", "tinteggiatura", "tipografia",
    "toelettatore", "toelettatura", "tornitura", "tour", "tourism", "tours", "trading", "traduttore",
    "traduttrice", "traduzioni", "trainer", "training", "transport", "traslochi", "trasloco", "trasporti",
    "trattoria", "travel", "treasury", "tributarista", "turismo", "tutor", "tv", "uff", "uffici", "ufficio",
    "umane", "unit", "unita", "universita", "university", "vendita", "vendite", "vendor", "vendors",
    "verniciatura", "veterinaria", "veterinario", "vetraio", "vetro", "viaggi", "viaggio", "video",
    "videomaker", "vigilanza", "vigneti", "vigneto", "villaggio", "vino", "vivaio", "warehouse", "warranty",
    "web", "webdesigner", "webmarketing", "webmaster", "website", "wedding", "welcome", "wellness", "west",
    "wine", "world", "www",
};

// Within this code only is_role_token reads this set, so a company suffix is reported as a role
// and cannot be told from one by that answer. Entries carry no dots: a dotted spelling is found
// only if fold_token reduces it to the plain letters, as in srl. The entry spa is also in
// ROLE_LOCALPART_TOKENS, so taking it out of just one of the two sets changes nothing in the
// result. The others, such as gmbh or snc, are found through this set alone.
const std::unordered_set<std::string> COMPANY_SUFFIX_TOKENS = {
    "ab", "ag", "as", "bv", "coop", "gmbh", "inc", "llc", "ltd", "onlus", "oy", "plc", "sa", "sapa", "sarl",
    "sas", "scarl", "scrl", "sl", "snc", "spa", "srl", "srls", "sro", "ss",
};

// Nine of these words, for example avv, ing and prof, are role tokens too, so is_title_token and
// is_role_token both return true for them. Only dottssa and sigra are titles alone. The longer
// words dottor and dottoressa are the reverse case: they are in the role list and not here. Code
// that wants to strip a title before judging a name therefore has to ask for the title first.
const std::unordered_set<std::string> TITLE_TOKENS = {
    "arch", "avv", "dott", "dottssa", "dr", "geom", "ing", "prof", "rag", "sig", "sigra",
};

// Each inflected form has its own entry, as in dal, dallo, dalla, dai, dagli and dalle. The
// entries are single words, so a particle of two words such as "de la" has to be tested one word
// at a time; de and la are both present. Two entries, ben and santo, are in GIVEN_NAMES as well,
// and for these only the position in the full name, which this code doesn't see, can settle the
// reading.
const std::unordered_set<std::string> SURNAME_PARTICLES = {
    "abu", "al", "ben", "bin", "da", "dagli", "dai", "dal", "dalla", "dalle", "dallo", "das", "de", "degli",
    "dei", "del", "della", "delle", "dello", "den", "der", "des", "di", "do", "dos", "du", "el", "ibn", "la",
    "le", "les", "li", "lo", "lu", "mac", "mc", "saint", "san", "sant", "santa", "santo", "st", "ten", "ter",
    "van", "von",
};

// Besides nouns such as villa and torre the set holds plain adjectives: bella, nuovo and grande
// pass the test by themselves. Because the match is exact, one letter decides between lists: rocca
// is a place word, rocco a given name. Short and long forms, such as castel and castello, are
// separate entries. The word cafe is also a role token, so removing it here leaves is_role_token
// unchanged.
const std::unordered_set<std::string> PLACE_TOKENS = {
    "alba", "angolo", "antica", "antico", "arcobaleno", "armonia", "bel", "bella", "bello", "belvedere",
    "borgo", "bosco", "buon", "buona", "buono", "cafe", "campo", "casa", "castel", "castello", "chez",
    "cielo", "colle", "contrada", "corte", "cortile", "fontana", "fonte", "giardini", "giardino", "grande",
    "isola", "lago", "loggia", "luna", "maison", "mare", "monte", "nuova", "nuovo", "oasi", "palazzo",
    "panorama", "parco", "petit", "piccola", "piccolo", "porto", "prato", "riva", "rocca", "sole", "sorriso",
    "stella", "terrazza", "torre", "val", "valle", "vecchia", "vecchio", "villa", "ville", "vista",
};

// Words that can be read as a given name or as a surname. All of them except amato are in
// GIVEN_NAMES too: bruno passes both tests, amato only this one. Membership here does not weaken
// is_given_name, so a caller that cares about the doubt has to ask both questions. The two sets
// are not linked in code; a name added here does not become a given name until it is added there
// as well. The entry santo is in a third set, SURNAME_PARTICLES.
const std::unordered_set<std::string> AMBIGUOUS_GIVEN_SURNAMES = {
    "agostino", "amato", "angelo", "benedetto", "bruno", "cesare", "corrado", "costantino", "damiano",
    "diana", "donato", "fabiano", "fortunato", "franco", "gemma", "germano", "giordano", "giuliano",
    "graziano", "leone", "lorenzo", "mariano", "marino", "martino", "orlando", "pasquale", "placido",
    "riccardo", "rinaldo", "romano", "rosa", "sabino", "santo", "silvestro", "valentino",
};

// None of these words is in ROLE_LOCALPART_TOKENS or COMPANY_SUFFIX_TOKENS, so
// is_role_token("notaio") is false while is_trade_token is true. Near relatives fall on the other
// side: sarto is here but sartoria is a role, fiori is here but fiorista is a role. Moving a word
// between the lists changes which test accepts it, and so what callers make of it.
const std::unordered_set<std::string> TRADE_TOKENS = {
    "barbiere", "calzolaio", "fabbro", "fiori", "guida", "maestra", "maestro", "medico", "muratore", "notaio",
    "perito", "sarta", "sarto",
};

namespace {

// Shared by the tests that need one set. No list holds an empty entry, so a token that folds to
// nothing gives false without a special case. The sets use the default string hash and their key
// is std::string, so a string_view can't be looked up directly; the folded string serves as the
// key.
bool folded_in(const std::unordered_set<std::string>& set, std::string_view token) {
  return set.contains(text::fold_token(token));
}

}  // namespace

// False means only that the word isn't listed, which is also the answer for a real but rarer name.
// True doesn't exclude other readings: ben is a particle as well.
bool is_given_name(std::string_view token) { return folded_in(GIVEN_NAMES, token); }

// The one test here that reads two sets, which is why it doesn't go through folded_in.
bool is_role_token(std::string_view token) {
  // Folded once and kept, since both lookups need the same key; two calls of folded_in would
  // repeat the folding.
  const std::string folded = text::fold_token(token);
  // The second lookup runs only when the first misses: info and spa are settled by the first set,
  // srl misses there and is found in the second, and notaio misses both and gives false.
  return ROLE_LOCALPART_TOKENS.contains(folded) || COMPANY_SUFFIX_TOKENS.contains(folded);
}

// True for dott and false for dottor, which only the role list holds.
bool is_title_token(std::string_view token) { return folded_in(TITLE_TOKENS, token); }
// For santo this, is_given_name and is_ambiguous_surname_name are all true.
bool is_particle(std::string_view token) { return folded_in(SURNAME_PARTICLES, token); }
bool is_place_token(std::string_view token) { return folded_in(PLACE_TOKENS, token); }
// True alone doesn't prove that the word is a known given name: amato passes here and fails
// is_given_name.
bool is_ambiguous_surname_name(std::string_view token) { return folded_in(AMBIGUOUS_GIVEN_SURNAMES, token); }
// Not covered by is_role_token, so a caller that wants to reject every kind of job word must ask
// both.
bool is_trade_token(std::string_view token) { return folded_in(TRADE_TOKENS, token); }

}  // namespace vokmar::core::scout
