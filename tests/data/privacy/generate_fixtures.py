#!/usr/bin/python3
"""Writes fixtures.json: what Python's `re` and `str` give for the privacy and contact-data rules.

Run once with /usr/bin/python3 (standard library only) and commit the output; the C++ tests read
it. Inputs are one shared table of texts (mixed scripts, accents, apostrophes, hyphens, digits
next to names, braces, unusual white space) plus a few token maps over those texts.
"""
import json
import os
import re
import sys
import unicodedata

import _sre
from re._casefix import _EXTRA_CASES

TEXTS = [
    "",
    "   ",
    "Buongiorno Mario Rossi, come sta?",
    "Gentile dott.ssa Maria De Luca,\nLe scrivo da Acme S.r.l.",
    "D'Angelo e dell'Orto si sono incontrati a Sant'Agata.",
    "Jean-Luc Picard e Anne-Marie O'Neill",
    "Mario2 Rossi_3 4Bianchi Verdi5 _Neri",
    "Città di Forlì: perché NO? Però sì.",
    "Müller und Schröder GmbH, Zürich",
    "Ωmega Δέλτα Ελλάδα και Κύπρος",
    "Москва, ООО «Ромашка», Иван Петров",
    "東京都 株式会社サンプル 山田太郎",
    "MARIO ROSSI mario rossi MaRiO rOsSi",
    "ACME S.r.l.\nACME S.R.L. e acme s.r.l. fine",
    "{{P_FIRST}} {{x1}} {{ spazio }} {{}} {{{P_LAST}}} {a} {{b}c}}",
    "{{" + "A" * 40 + "}} {{" + "B" * 41 + "}} {{riga\nnuova}}",
    "IBM e SAP e ENI, poi Eni e Ibm",
    "İstanbul ve Izmir, ıssız ILIK",
    "Straße STRASSE strasse ß ẞ",
    "tab\tseparated\u00a0nbsp\u2003emspace Rossi\u3000Verdi Bianchi\u200bNeri",
    "Roma\nMilano\r\nTorino\u2028Napoli\x1cBari",
    "naïve café Café CAFÉ",
    "Òscar Èlite Àlbero Ùltimo Ìsola",
    "Ciao Ségolène Núñez Ángel Perù",
    "Nessuna società / N/A / n.d. / privato.",
    "\u2014",
    "S.p.A.",
    "  Libero-Professionista  ",
    "ΚΥΚΛΟΣ Α.Ε.",
    "O'Brien's 3M-Company; AT&T + H&M",
    "Kelvin \u212a and k, long \u017f s S",
    "Mario\u0301 Rossi e\u0301",
    "\U0001d40c\U0001d41a\U0001d42b\U0001d422\U0001d428 bold",
    "\u216b legio \u00b2 ok \u00bd frazione",
    "Grazie Luca\nCordiali saluti Giovanni Bianchi",
    "Oggetto Proposta\nBuongiorno Anna, Milano e Roma",
    "Sono Paolo Verdi di Ferrari S.p.A. a Maranello",
    "GRAZIE Grazie grazie Gennaio Marzo Torino TORINO",
    "Ciao LUCA, Luca e Marco Polo-Rossi",
    "mario.rossi@example.com scrive a MARIO.ROSSI@EXAMPLE.COM; dominio example.com",
    "Prezzo 1.299,00 € per Widget Pro! e Widget Pro!!",
    "Café Del Mar e Caffè Nero",
    "Lavoratore autonomo, freelance, Self-Employed, nessuno",
    "Ditta Individuale Rossi",
    "privato cittadino",
    "n/d",
    "None",
    "Scrivo a Acme S.r.l.Roma e Beta-Roma",
]

# Token maps over the texts above, in map order: (placeholder, value).
SUBSTITUTIONS = [
    (2, [("{{P_FIRST}}", "Mario"), ("{{P_LAST}}", "Rossi"), ("{{P_FULL}}", "Mario Rossi")]),
    (12, [("{{P_FIRST}}", "Mario"), ("{{P_LAST}}", "Rossi"), ("{{P_FULL}}", "Mario Rossi")]),
    (12, [("{{P_FIRST}}", "mario"), ("{{P_FULL}}", "mario")]),
    (13, [("{{P_COMPANY}}", "ACME S.r.l.")]),
    (13, [("{{P_COMPANY}}", "Acme S.r.l"), ("{{X1}}", "fine")]),
    (3, [("{{P_FIRST}}", "Maria"), ("{{P_LAST}}", "De Luca"), ("{{P_FULL}}", "Maria De Luca"),
         ("{{P_COMPANY}}", "Acme S.r.l."), ("{{P_ROLE}}", "dott.ssa")]),
    (4, [("{{P_LAST}}", "Angelo"), ("{{X1}}", "Orto"), ("{{X2}}", "Agata"), ("{{X3}}", "D'Angelo")]),
    (5, [("{{P_FIRST}}", "Jean"), ("{{P_LAST}}", "Picard"), ("{{X1}}", "Anne-Marie"), ("{{X2}}", "Neill")]),
    (6, [("{{P_FIRST}}", "Mario"), ("{{P_LAST}}", "Rossi"), ("{{X1}}", "Bianchi"), ("{{X2}}", "Verdi"),
         ("{{X3}}", "Neri")]),
    (7, [("{{C_EVENT}}", "Forlì"), ("{{X1}}", "città"), ("{{X2}}", "PERÒ")]),
    (8, [("{{P_LAST}}", "müller"), ("{{P_COMPANY}}", "Schröder GmbH"), ("{{X1}}", "ZÜRICH")]),
    (9, [("{{P_FIRST}}", "δέλτα"), ("{{X1}}", "ΕΛΛΆΔΑ"), ("{{X2}}", "Ωmega")]),
    (10, [("{{P_FIRST}}", "иван"), ("{{P_LAST}}", "ПЕТРОВ"), ("{{P_COMPANY}}", "Ромашка")]),
    (11, [("{{P_FULL}}", "山田太郎"), ("{{P_COMPANY}}", "株式会社サンプル")]),
    (17, [("{{C_CAMPAIGN}}", "istanbul"), ("{{X1}}", "IZMIR"), ("{{X2}}", "ISSIZ"), ("{{X3}}", "ılık")]),
    (18, [("{{X1}}", "strasse"), ("{{X2}}", "ß")]),
    (19, [("{{P_LAST}}", "Rossi"), ("{{X1}}", "Verdi"), ("{{X2}}", "Neri"), ("{{X3}}", "nbsp")]),
    (21, [("{{X1}}", "café"), ("{{X2}}", "naïve")]),
    (29, [("{{P_COMPANY}}", "AT&T"), ("{{X1}}", "H&M"), ("{{X2}}", "3M"), ("{{X3}}", "O'Brien")]),
    (30, [("{{X1}}", "kelvin"), ("{{X2}}", "k"), ("{{X3}}", "S")]),
    (31, [("{{P_FIRST}}", "Mario"), ("{{X1}}", "e")]),
    (33, [("{{X1}}", "legio"), ("{{X2}}", "\u216b"), ("{{X3}}", "ok")]),
    (38, [("{{P_FIRST}}", "Luca"), ("{{P_LAST}}", "Polo"), ("{{X1}}", "Marco Polo")]),
    (39, [("{{P_EMAIL}}", "mario.rossi@example.com"), ("{{P_DOMAIN}}", "example.com")]),
    (40, [("{{X1}}", "Widget Pro!"), ("{{X2}}", "1.299,00 €")]),
    (41, [("{{P_COMPANY}}", "Café Del Mar"), ("{{X1}}", "Caffè"), ("{{X2}}", "del")]),
    (36, [("{{P_FULL}}", "Paolo Verdi"), ("{{P_FIRST}}", "Paolo"), ("{{P_COMPANY}}", "Ferrari S.p.A."),
          ("{{C_EVENT}}", "Maranello")]),
    # Same value under two keys; a value that survives only because of its neighbours.
    (2, [("{{P_FIRST}}", "Rossi"), ("{{P_LAST}}", "ROSSI")]),
    (14, [("{{X1}}", "spazio")]),
    # A value kept by a word character that a shorter value then takes away: the check names the
    # first surviving value in map order.
    (47, [("{{P_COMPANY}}", "Acme S.r.l."), ("{{C_EVENT}}", "Roma"), ("{{X1}}", "Beta-")]),
    (47, [("{{X1}}", "Beta-"), ("{{C_EVENT}}", "Roma"), ("{{P_COMPANY}}", "Acme S.r.l.")]),
]

ANY_PLACEHOLDER_RE = re.compile(r"\{\{[^{}]{1,40}\}\}")
PROPER_NOUN_RE = re.compile(r"\b[A-Z][a-zàèéìòùA-Z]{2,}(?:\s+[A-Z][a-zàèéìòù]{2,})?\b")
FLATTEN = [("à", "a"), ("è", "e"), ("é", "e"), ("ì", "i"), ("ò", "o"), ("ù", "u")]


def boundary_pattern(value):
    return r"(?<!\w)" + re.escape(value) + r"(?!\w)"


def substitute(text, token_map):
    ordered = sorted(token_map, key=lambda kv: len(kv[1]), reverse=True)
    for placeholder, value in ordered:
        text = re.sub(boundary_pattern(value), lambda m, p=placeholder: p, text, flags=re.IGNORECASE)
    return text


def first_leak(tokenized, token_map):
    blanked = ANY_PLACEHOLDER_RE.sub(" ", tokenized)
    for placeholder, value in token_map:
        if re.search(boundary_pattern(value), blanked, flags=re.IGNORECASE):
            return placeholder
    return None


def normalize_key(raw):
    s = raw.strip().lower()
    for a, b in FLATTEN:
        s = s.replace(a, b)
    return re.sub(r"[^a-z0-9]+", " ", s).strip()


def ranges(predicate):
    out = []
    start = None
    for cp in range(0x110000 + 1):
        inside = cp <= 0x10FFFF and predicate(cp)
        if inside and start is None:
            start = cp
        elif not inside and start is not None:
            out.append([start, cp - 1])
            start = None
    return out


def caseless_key(cp):
    low = _sre.unicode_tolower(cp)
    return min((low,) + _EXTRA_CASES.get(low, ()))


def caseless_keys():
    out = []
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        key = caseless_key(cp)
        if key != cp:
            # What the compiled pattern does, not only the formula above.
            assert re.fullmatch(re.escape(chr(cp)), chr(key), re.IGNORECASE), hex(cp)
            assert re.fullmatch(re.escape(chr(key)), chr(cp), re.IGNORECASE), hex(cp)
            out.append([cp, key])
    return out


def spans(regex, text):
    return [[len(text[: m.start()].encode()), len(text[: m.end()].encode()), m.group()] for m in regex.finditer(text)]


def main():
    word = re.compile(r"\w")
    fixture = {
        "python": sys.version.split()[0],
        "unicode": unicodedata.unidata_version,
        "assigned": ranges(lambda cp: not (0xD800 <= cp <= 0xDFFF) and unicodedata.category(chr(cp)) != "Cn"),
        "word_chars": ranges(lambda cp: not (0xD800 <= cp <= 0xDFFF) and word.match(chr(cp)) is not None),
        "caseless_keys": caseless_keys(),
        "texts": TEXTS,
        "placeholders": [spans(ANY_PLACEHOLDER_RE, t) for t in TEXTS],
        "proper_nouns": [spans(PROPER_NOUN_RE, t) for t in TEXTS],
        "company_keys": [normalize_key(t) for t in TEXTS],
        "lower": [t.lower() for t in TEXTS],
        "substitutions": [],
    }
    for index, token_map in SUBSTITUTIONS:
        tokenized = substitute(TEXTS[index], token_map)
        fixture["substitutions"].append({
            "text": index,
            "token_map": [list(kv) for kv in token_map],
            "tokenized": tokenized,
            "leak": first_leak(tokenized, token_map),
        })
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump(fixture, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
