#!/usr/bin/python3
"""Writes recognition_expected.json: what Python gives for the scout's recognition helpers.

- "fold": pairs of a text and unicodedata.normalize("NFKD", text.strip().lower()) without the
  code points whose combining class is not 0.
- "texts": window texts (accents, both apostrophes, no-break spaces, digits, upper-case runs,
  placeholder attributes, role words), hand-written and generated from pieces with a fixed seed.
- "name_run", "placeholder_attr", "localpart_split": for each text, the byte spans of every match
  of that pattern (re.finditer).
- "roles": for each of the 37 role keywords in table order, the byte spans of its pattern
  ("\\b" + re.escape(keyword) + "\\b", re.IGNORECASE) in each text.

Run with /usr/bin/python3 from this directory; standard library only."""
import json
import random
import re
import unicodedata

NAME_TOKEN = ("(?:[A-ZÀ-Þ]{2,}(?:['’][A-ZÀ-Þ]{2,})?|[A-ZÀ-Þ][a-zà-ÿ]*['’][A-ZÀ-Þa-zà-ÿ]{2,}"
              "|[A-ZÀ-Þ][a-zà-ÿ]+)")
NAME_RUN_RE = re.compile(r"\b" + NAME_TOKEN + r"(?:\s+" + NAME_TOKEN + r")+\b")
PLACEHOLDER_ATTR_RE = re.compile(r"""\bplaceholder\s*=\s*(?:"[^"]*"|'[^']*')""", re.IGNORECASE)
LOCALPART_SPLIT_RE = re.compile(r"[._]")
ROLE_KEYWORDS = [
    "amministratore delegato", "amministratrice delegata", "direttore commerciale",
    "direttore generale", "direttore marketing", "direttore tecnico", "sales manager",
    "marketing manager", "hr manager", "export manager", "general manager", "managing director",
    "ufficio stampa", "co-founder", "cofounder", "founder", "fondatore", "contitolare", "titolare",
    "direttrice", "direttore", "director", "responsabile marketing", "responsabile comunicazione",
    "responsabile", "amministratrice", "amministratore", "ufficio marketing", "presidente", "socio",
    "socia", "ceo", "cto", "coo", "cfo", "cmo", "hr"]
ROLE_PATTERNS = [re.compile(r"\b" + re.escape(k) + r"\b", re.IGNORECASE) for k in ROLE_KEYWORDS]


def fold(text):
    decomposed = unicodedata.normalize("NFKD", text.strip().lower())
    return "".join(c for c in decomposed if unicodedata.combining(c) == 0)


FOLD_INPUTS = [
    "", "   ", " Élio ", "NICOLÒ", "Jürgen", "JÜRGEN", "Straße", "STRASSE", "de-zambrin", "Café",
    "àáâãäåçèéêëìíîïñòóôõöùúûüýÿ", "ÀÁÂÃÄÅÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜÝ", "ÆæØøŁłĐđÞþ", "ΆΈΉΊΌΎΏ",
    "Ελληνικά", "ΣΊΣΥΦΟΣ", "ﬁne", "ﬂora", "ﬀ", "ⓔⓛⓘⓞ", "Ⓔlio", "①", "İstanbul", "İ", "Ǆ", "ǅ",
    "½", "ℌ", "Ｆｕｌｌ", "D’Orvell", "d'orvell", "\u00a0Ada\u00a0", "a\u0301b\u0327", "ẞ",
    "Ŀ", "Œuvre", "Ĳ", "ŉ", "Šťastný", "Dvořák", "Đorđe", "Łódź", "Ærø", "Øst", "stampa3d",
]

HAND_TEXTS = [
    "", "Elio Zambrin Titolare", "Ufficio tecnico ZAMBRIN Elio", "ELIO ZAMBRIN", "Dott. Elio Zambrin",
    "Olga D'Orvell", "Olga D’ORVELL", "DELL'ORVELL Ada", "Elio De Zambrin", "E. Zambrin",
    "Ettore Zambrin, Elio Zambrin", "Privacy Elio Zambrin", "Ivo Viale Amministratore",
    "Élio Zàmbrin", "ÉLIO ZÀMBRIN", "Elio\u00a0Zambrin", "Elio\u00a0\u00a0Zambrin 2024", "McZambrin Elio",
    "Elio2 Zambrin", "Elio_Zambrin Ada", "Ada × Elio", "Zambrin÷Elio Ada", "L’Élio D'ÀDA",
    "Elio Zambrin Amministratore Delegato", "CEO e fondatore", "Direttrice commerciale", "HR manager",
    "Co-Founder", "associazione sociale", "amministratore  delegato", "direttore@zambrin-impianti.it",
    "Responsabile Marketing e responsabile comunicazione", "hr-manager", "HR_manager", "socio2",
    "<input placeholder=\"nome@esempio.it\">", "<input Placeholder = 'x' data-placeholder=\"y\">",
    "placeholder=nome@esempio.it", "xplaceholder=\"a\" placeholder='b\"c'", "PLACEHOLDER=\"\"",
    "elio.zambrin", "_elio..zambrin_", "sig.ra.zambrin", "a.b_c.d", "..", "é.è_ê",
]

PIECES = [
    "Elio", "Zambrin", "ZAMBRIN", "Élio", "ÉLIO", "D'Orvell", "D’ORVELL", "DELL'ORVELL", "de", "De",
    "Ada", "E.", "E", "2024", "Via", "Sede", "amministratore", "Delegato", "CEO", "cofounder",
    "co-founder", "Responsabile", "marketing", "HR", "hr", "socia", "Socio", "Direttore", "Tecnico",
    "titolare", "contitolare", "Zàmbrin", "ÀDA", "àda", "×", "÷", "’", "'", "\u00a0", " ", "  ", "\n",
    ",", ".", "-", "_", "@", "elio.zambrin@zambrin-impianti.it", "placeholder=\"x\"", "PlaceHolder='y'",
    "Über", "ÜBER", "Ÿ", "ÿves", "Ñ", "Þór", "ß", "Mc", "McZAMBRIN", "123", "٣", "ﬁ",
]


def generated_texts():
    rng = random.Random(58)
    texts = []
    for _ in range(160):
        n = rng.randint(2, 12)
        parts = []
        for _ in range(n):
            parts.append(rng.choice(PIECES))
            parts.append(rng.choice([" ", " ", " ", "\u00a0", "", ", ", "\t"]))
        texts.append("".join(parts))
    return texts


def byte_offset(text, index):
    return len(text[:index].encode("utf-8"))


def spans(pattern, text):
    return [[byte_offset(text, m.start()), byte_offset(text, m.end())] for m in pattern.finditer(text)]


def main():
    texts = HAND_TEXTS + generated_texts()
    out = {
        "fold": [[s, fold(s)] for s in FOLD_INPUTS],
        "texts": texts,
        "name_run": [spans(NAME_RUN_RE, t) for t in texts],
        "placeholder_attr": [spans(PLACEHOLDER_ATTR_RE, t) for t in texts],
        "localpart_split": [spans(LOCALPART_SPLIT_RE, t) for t in texts],
        "roles": [[spans(p, t) for t in texts] for p in ROLE_PATTERNS],
    }
    with open("recognition_expected.json", "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=None)
        f.write("\n")


if __name__ == "__main__":
    main()
