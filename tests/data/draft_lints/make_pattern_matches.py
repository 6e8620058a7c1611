#!/usr/bin/python3
"""Writes pattern_matches.json: the matches that Python's `re` finds for every pattern of the
draft hard rules and lints on a shared table of inputs. The C++ tests compile the same pattern
texts with the project's regular-expression wrapper and must find the same matches.

Run with Debian's python3 (standard library only), from any directory:
    /usr/bin/python3 tests/data/draft_lints/make_pattern_matches.py
"""

import json
import os
import re

# (name, pattern, flags) exactly as the draft validation uses them.
_FORBIDDEN_OPENERS = [
    "spero che questa email ti trovi bene",
    "mi permetto di contattarti",
    "in seguito alla nostra conoscenza",
    "permettimi di presentarmi",
    "mi presento",
    "le scrivo per presentarmi",
    "la contatto per",
    "non vedo l.ora di sentirci",
]

PATTERNS = [
    ("FORBIDDEN_RE", "|".join(_FORBIDDEN_OPENERS), "I"),
    ("EM_DASH_RE", "\u2014", ""),
    ("BULLET_RE", r"^[\s]*[•\-\*\+]\s", "M"),
    ("SENTENCE_START_RE", r"([.!?])(\s+)([a-zà-ý])", ""),
    ("UNICODE_SPACE_RE", r"[^\S \t\n]", ""),
    ("STRUCTURED_SPAN_RE", r"(?:https?://\S+|www\.\S+|[^\s@]{1,64}@[^\s@]{1,255})", "I"),
    ("OPENING_RE", r"^(ciao|buongiorno|buon pomeriggio|buonasera|salve|gentile|car[oa])\b", "I"),
    ("SIGNOFF_RE", r"\b(cordiali saluti|distinti saluti|cari saluti|saluti cordiali|un caro saluto"
                   r"|un cordiale saluto|un saluto|a presto|buona giornata|buona serata"
                   r"|buon proseguimento|buona continuazione)\b", "I"),
    ("WAITING_FIRST_PERSON_RE",
     r"\b(resto in attesa|rimango in attesa|resto a disposizione|rimango a disposizione)\b", "I"),
    ("WAITING_AMBIGUOUS_RE", r"^in attesa di\b", "I"),
    ("INVITE_RE", r"\b(non esiti a contattarmi|non esitare a contattarmi|non esiti a scrivermi"
                  r"|non esitare a scrivermi)\b", "I"),
    ("THANKS_RE", r"\b(grazie(?!(?:\s+(?!e\b|ed\b)\w+){0,3}\s+a(?:i|l|lla|lle|llo|gli|d)?\b"
                  r"(?!\s+(?:(?-i:Lei)|te|voi)\b)|(?:\s+(?!e\b|ed\b)\w+){0,3}\s+all['’])"
                  r"|ringrazio|(?<=\b(?:la|le|ti|vi) )ringraziamo|ringraziandol[ae]|ringraziandoti)\b",
     "I"),
    ("CONJUNCTION_RE", r"\b(e|ed)\b", "I"),
    ("UPPER_WORD_RE", r"\b[A-ZÀ-Ý]{4,}\b", ""),
    ("WORD_CHAR_RE", r"\w", ""),
    ("INFORMAL_PRONOUN_RE", r"\b(tu|ti|te|tuo|tua|tuoi|tue)\b", "I"),
    ("INFORMAL_VERB_RE", r"\b(hai|avrai|puoi|potrai|potresti|vuoi|vorrai|vorresti|stai|sai|saprai"
                         r"|riesci|conosci|preferisci|dimmi|scrivimi|fammi|chiamami|rispondimi)\b", "I"),
    ("INFORMAL_CLITIC_RE", r"\b(conoscer|sentir|aggiornar|mostrar|contattar|disturbar|scriver|parlar"
                           r"|incontrar|inviar|presentar|raccontar|dedicar|propor)ti\b", "I"),
    ("FORMAL_LEI_RE", r"\bLei\b", ""),
    ("FORMAL_PRONOUN_RE", r"\b(Le|La|Suo|Sua|Suoi|Sue)\b", ""),
    ("FORMAL_CLITIC_RE", r"\b[a-zà-ù]{3,}r(L[ae])\b", ""),
]

FLAG_BITS = {"I": re.IGNORECASE, "M": re.MULTILINE}

# Texts taken from the rules' edge cases, then variants generated from them.
BASE = [
    "",
    "   ",
    "Spero che questa EMAIL ti trovi bene, davvero.",
    "Buongiorno, mi permetto di contattarti perché... Mi presento: sono Elio.",
    "Non vedo l’ora di sentirci",
    "non vedo l'ora di sentirci, e Le scrivo per presentarmi",
    "la contatto per in seguito alla nostra conoscenza permettimi di presentarmi",
    "non vedo l\nora di sentirci",
    "Testo con em—dash e en–dash e trattino-normale",
    "  - punto uno\n• secondo\n*\tterzo\n+ quarto",
    "riga\n-\nfine",
    "-5 gradi\n1. primo\n-x",
    "\n   \n\t- dopo righe vuote",
    "  ciao. come stai? bene!\n\ngrazie",
    "Vedi ecc. e poi",
    "La S.p.a. ha sede",
    "Fine: allora; poi… certo",
    "àncora. è vero. ÷ resta. ÿ resta. ω resta. ж resta",
    "città.è attaccato. «ciao» e IVA! ok? sì",
    "3 motivi. a. b!c? d",
    "Cordiali saluti,\n\nUn caro saluto,\nElio Zambrin",
    "Cordiali saluti a tutti voi,\nDistinti saluti\nsaluti cordiali e un cordiale saluto",
    "In attesa di un Suo riscontro,\nresto a disposizione.",
    "In attesa di un Suo riscontro,\n\nresto a disposizione.\nrimango in attesa\nrimango a disposizione",
    "resto in attesa di una tua risposta e di tutto quanto ci serve per andare avanti ok",
    "Buongiorno,\nvolevo scriverle.\nUn saluto",
    "buon pomeriggio Marco\nbuonasera\nSalve\nGentile dottore\nCara Anna\nCaro Elio\ncarote",
    "cordiali saluti\nun caro saluto",
    "A presto e buona giornata,\nbuona serata\nbuon proseguimento\nbuona continuazione",
    "Le auguro buona giornata.\nSpero a presto novità.",
    "Non esiti a contattarmi.\nnon esitare a scrivermi\nNON ESITI A SCRIVERMI\nnon esitare a contattarmi",
    "Grazie per il tempo.\nTi ringrazio ancora.",
    "grazie al vostro aiuto, grazie a lei, Grazie mille a tutti",
    "grazie a te, grazie a Lei, Grazie e a presto, grazie a voi, grazie a LEI",
    "grazie all'aiuto, grazie all’aiuto, grazie di cuore all'ufficio, grazie ed a te",
    "grazie ai colleghi grazie agli amici grazie ad Anna grazie alla, grazie alle grazie allo",
    "grazie tante davvero molto a voi; grazie uno due tre quattro a noi",
    "un sentito grazie, nessun grazie, un davvero sentito grazie",
    "Le diranno\ngrazie",
    "Le diranno\n\ngrazie",
    "La ringraziamo, vi ringraziamo, noi ringraziamo, la  ringraziamo, Ti ringraziamo",
    "ringraziandola, ringraziandole, ringraziandoti, RINGRAZIO, ringraziandolo",
    "grazieee, ringrazioo, sgrazie, grazie_mille, grazie2",
    "Visita https://example.com/grazie e www.cordialisaluti.it/a-presto oggi",
    "scrivi a mario.rossi@example.com grazie, oppure HTTP://X.IT/Ti",
    "a@b @@ x@ @y " + "c" * 70 + "@d",
    "Buona giornata.\n\nBuona giornata.",
    "Buona giornata.\nbuona giornata.\nBuona  giornata.",
    "OFFERTA VALIDA SOLO OGGI",
    "SOLO PER TE OGGI",
    "ATTENZIONE!!! OFFERTA, LIMITATA.",
    "PERCHÉ COVID19 L'AZIENDA ÀÉÌÒÙ ÝÞß CITTÀ",
    "OFFERTA SPECIALE GDPR COMPLIANT READY",
    "ti allego La versione aggiornata",
    "La ringrazio. Buongiorno. Lei è gentile.",
    "le confermo che La Sua azienda e Secondo Lei va bene",
    "Lei (come dicevo) La Spezia La {{X}} Lei… Lei— Lei. Lei, Lei",
    "il fondatore Marco Lei conosce Suo, Sua, Suoi e Sue",
    "Ti scrivo per la Tua Casa srl. TI SCRIVO. Ti Scrivo Spa",
    "vorrei contattarLa e presentarLe, anche conoscerti e contattarti. parlarLa",
    "Puoi? hai avrai potrai potresti vuoi vorrai vorresti stai sai saprai riesci conosci",
    "preferisci dimmi scrivimi fammi chiamami rispondimi sentirti aggiornarti mostrarti",
    "disturbarti scriverti parlarti incontrarti inviarti presentarti raccontarti dedicarti proporti",
    "https://tuo.example.com/ti lei@example.com ti@tua.it",
    "àèrLa perchérLe úùrLa ýrLa",
    "tu, te, tuo, tua, tuoi, tue. TU Tu tU",
    "l'offerta per te è valida",
    "CIAO a tutti",
    "numeri ½ Ⅻ ² ٣ e\u0301 x_y · ǅa ﬁne",
    "Ti scrivo\u00a0perché\u2028tu\u200bsei qui",
]

APOSTROPHES = ["'", "’"]
BREAKS = ["\n", "\r\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029"]
SPACES = ["\u00a0", "\u202f", "\u3000", "\t", "\u2009"]


def variants():
    seen = set()
    out = []

    def add(text):
        if text not in seen:
            seen.add(text)
            out.append([[text, 1]])

    for text in BASE:
        add(text)
    for text in BASE:
        for apo in APOSTROPHES:
            for other in APOSTROPHES:
                if apo != other and apo in text:
                    add(text.replace(apo, other))
        if "\n" in text:
            for brk in BREAKS[1:]:
                add(text.replace("\n", brk))
        if " " in text:
            for sp in SPACES:
                add(text.replace(" ", sp, 2))
        add(text.upper())
        add(text.lower())
    return out


def big_inputs():
    # Bodies of about 40,000 characters, adversarial for the patterns.
    return [
        [["grazie ", 5714], ["grazie", 1]],  # 40,004 characters
        [["grazie ", 5714]],  # 39,998 characters
        [["Grazie mille a ", 2666]],
        [["grazie", 1], [" ", 39990], ["a te", 1]],
        [["OFFERTA VALIDA ", 2666]],
        [["ABCDEFGHIJ", 4000]],
        [["ÀÉÌÒÙ", 8000]],
        [["a", 39999], ["@", 1]],
        [["a", 20000], ["@", 1], ["b", 19999]],
        [["https://", 1], ["x", 39992]],
        [["ti La ", 6666], ["Lei", 1]],
        [["contattar", 1], ["a", 39990], ["rLa", 1]],
        [["- \n", 13333]],
        [[". a", 13333]],
        [["\u2028", 20000], ["\r\n", 10000]],
        [["Cordiali saluti,\n", 2352]],
        [["la ", 13333], ["ringraziamo", 1]],
    ]


def italian_body():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "italian_body.txt")
    with open(path, encoding="utf-8") as f:
        return f.read()


def spans(match):
    flat = [match.start(), match.end()]
    for g in range(1, (match.re.groups or 0) + 1):
        flat += [match.start(g), match.end(g)]
    return flat


# Long inputs, and inputs with many matches, keep only the first matches and a digest of all of
# them, so that the fixture stays small.
FULL_LIST_MAX_CHARS = 5000
FULL_LIST_MAX_MATCHES = 24
HEAD_MATCHES = 12


def digest(all_spans):
    # Polynomial hash of every number of every match (unset groups are -1), modulo 2**61 - 1.
    h = 0
    for flat in all_spans:
        for v in flat:
            h = (h * 1000003 + v + 1) % (2**61 - 1)
    return h


def main():
    inputs = variants() + big_inputs() + [[[italian_body(), 1]]]
    compiled = []
    for name, pattern, flags in PATTERNS:
        bits = 0
        for f in flags:
            bits |= FLAG_BITS[f]
        compiled.append((name, pattern, flags, re.compile(pattern, bits)))
    results = []
    for name, pattern, flags, rx in compiled:
        per_input = []
        for segments in inputs:
            text = "".join(piece * times for piece, times in segments)
            found = [spans(m) for m in rx.finditer(text)]
            if len(text) <= FULL_LIST_MAX_CHARS and len(found) <= FULL_LIST_MAX_MATCHES:
                per_input.append(found)
            else:
                per_input.append({"count": len(found), "head": found[:HEAD_MATCHES],
                                  "digest": digest(found)})
        results.append({"name": name, "pattern": pattern, "flags": flags, "matches": per_input})
    out = {"inputs": inputs, "patterns": results}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pattern_matches.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
