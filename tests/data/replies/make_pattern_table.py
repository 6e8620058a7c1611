#!/usr/bin/python3
"""Writes pattern_table.json: what Python's re finds with the reply classification's patterns on
a table of inputs, for the C++ test to agree with. Run: /usr/bin/python3 make_pattern_table.py"""
import json, re

I = re.IGNORECASE
PATTERNS = {
    "bounce": (re.compile(r"\b(delivery.failed|undeliverable|mailer.daemon|non.deliverable|bounce|returned.mail|impossibile.consegnare|address.not.found|recipient.address.rejected|user.unknown|no.such.user|invalid.recipient)\b", I), "search"),
    "fallback_email": (re.compile(r"\b([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})\b"), "search"),
    "quote_header": (re.compile(r"(^-{2,}\s*(original message|messaggio originale|forwarded message|messaggio inoltrato)\s*-{2,}|^-{2,}\s*on\s.+\s(wrote|ha scritto)\s*:?\s*-{2,}$|^(da|from|de|von)\s*:\s*.*\S+@\S+|^am\s.+\sschrieb\s.+$|^.*[\d@].*\b(wrote|ha scritto|schrieb|a écrit|escribió)\s*:\s*$)", I), "search"),
    "opt_out": (re.compile(r"\b(opt.?out|unsubscri\w*|disiscriv\w*|cancellami|cancellatemi|rimuovimi|rimuovetemi|non\s+(?:desidero|voglio)\s+(?:più\s+)?ricevere|(?:remove|delete)\s+me\s+from|stop\s+(?:contacting|emailing|sending|mandarmi|scrivermi)|basta\s+(?:mail|email|messaggi)|(?:do\s+not|don['’]?t)\s+contact\s+(?:me|us)\s+again|(?:take|remove)\s+(?:me|us)\s+(?:off|from)\s+(?:your|the|this)\s+(?:\w+\s+)?list|non\s+(?:contattatemi|contattarmi|contattateci)\s+più|(?:toglietemi|rimuovetemi)\s+dalla\s+(?:vostra\s+)?lista)", I), "search"),
    "opt_out_exact": (re.compile(r"^\s*(stop|basta)\s*[.!]*\s*$", I), "match"),
    "auto_reply_subject": (re.compile(r"(?:\bauto[- ]?reply\b|\bautomatic reply\b|\bautomated response\b|\brisposta automatica\b|\bout of (?:the )?office\b|\bfuori sede\b|\bfuori ufficio\b|\booo\b|\bassenza dall'?ufficio\b)", I), "search"),
    "auto_reply_body": (re.compile(r"(?:\bauto[- ]?reply\b|\bautomatic reply\b|\bautomated response\b|\brisposta automatica\b|\bout of (?:the )?office\b|\bfuori sede\b|\bfuori ufficio\b|\bassenza dall'?ufficio\b|\bassente fino al\b|\bnon sar[òo] raggiungibile\b|\bferie fino\b|\bvacation until\b|\bi\s?['’]?a?m currently out\b|\b(?:am|currently) on leave\b|\bon leave until\b|\bon (?:maternity|parental|sick) leave\b|\bmaternity leave\b)", I), "search"),
}
WS = re.compile(r"\s+")

def normalize_ws(t):
    return WS.sub(" ", t).strip().casefold()

def strip_quoted(body):
    kept = []
    for line in body.splitlines():
        s = line.strip()
        if s.startswith(">"):
            continue
        if PATTERNS["quote_header"][0].search(s):
            break
        kept.append(line)
    return "\n".join(kept)

INPUTS = [
    "", " ", "Undeliverable: Proposta", "Delivery failed", "delivery-failed", "delivery_failed",
    "delivery\nfailed", "delivery\r\nfailed", "your mail bounced back", "bounces", "BOUNCE", "bounce!",
    "Mail Delivery Subsystem", "MAILER-DAEMON notice", "mailer daemon", "Returned mail: see transcript",
    "Impossibile consegnare il messaggio", "Address not found", "550 5.1.1 Recipient address rejected: User unknown",
    "no such user here", "Invalid recipient", "non-deliverable", "Non deliverable report", "_bounce_",
    "xbounce", "bounce1",
    "mario.rossi@example.it", "Mario <MARIO.Rossi+tag@Sub.Example.COM>", "a@b.c", "a@b.co", "x@localhost",
    "mail to: <anna_b%x@esempio.it>; ok", "caffè@esempio.it", "über@domain.de", "ab@cd.e1",
    "----- Original Message -----", "-- Messaggio originale --", "---------- Forwarded message ---------",
    "-- Messaggio inoltrato -- da Mario", "-- On Mon, Mario wrote: --", "--On Mon Mario ha scritto--",
    "From: Mario Rossi <mario@example.it>", "From: Mario Rossi", "Da: anna@esempio.it", "De : jean@ex.fr",
    "Von: hans@beispiel.de", "Am 05.03.2025 um 10:20 schrieb Hans Müller <hans@beispiel.de>:",
    "Am Montag schrieb Hans", "On Wed, 5 Mar 2025 at 10:20, Mario Rossi <mario@example.it> wrote:",
    "Il giorno mer 5 mar 2025 alle ore 10:20 Mario Rossi <mario@example.it> ha scritto:",
    "Le 5 mars 2025 à 10:20, Jean a écrit :", "El 5 de marzo de 2025, Juan escribió:",
    "Mario wrote:", "On Monday Mario wrote:", "On ٣ March Mario wrote:", "On 5 March Mario wrote:\n",
    "On 5 March Mario WROTE :  ", "Il 05/03/2025 10:20, Mario Rossi ha scritto:",
    "opt-out", "optout", "opt out", "opt_out", "OPT–OUT", "please unsubscribe me", "Unsubscribed",
    "mi disiscrivo", "Disiscrivetemi", "cancellami", "Cancellatemi subito", "rimuovimi", "rimuovetemi",
    "non desidero più ricevere", "NON VOGLIO PIÙ RICEVERE", "non voglio\u00a0ricevere", "non desidero ricevere",
    "please remove me from your list", "delete  me\tfrom", "stop contacting me", "STOP EMAILING", "stop mandarmi",
    "stop scrivermi", "stop grazie", "stop, grazie", "basta mail", "basta email", "basta messaggi", "basta così",
    "stop", " Stop!! ", "STOP .", "basta...", "basta\n", "stop\n\n", "stop!?", "stopp", "nonstop",
    "\u00a0stop\u00a0", "stop\u2028", "basta !", "Re: stop",
    "Vi prego di non contattarmi più, non siamo interessati.", "Not interested. Please take me off your list.",
    "Please do not contact us again", "DON'T CONTACT ME AGAIN", "don’t contact me again", "do not contact me",
    "remove us from the mailing list", "take me off this list", "take me off", "NON CONTATTATECI PIÙ",
    "non contattatemi più", "non contattarmi piu", "Toglietemi dalla lista", "rimuovetemi dalla vostra lista",
    "Auto-Reply: x", "Autoreply", "auto reply", "Automatic reply: Proposta", "Automated Response",
    "Risposta automatica: Proposta", "Out of Office", "out of the office", "Fuori sede", "fuori ufficio",
    "OOO until Monday", "ooo", "OOO:", "foooo", "Assenza dall'ufficio", "assenza dallufficio",
    "Sono assente fino al 10 marzo", "Non sarò raggiungibile", "non saro raggiungibile", "NON SARÒ RAGGIUNGIBILE",
    "in ferie fino al 20", "on vacation until June", "I'm currently out of the office", "I’m currently out",
    "I am currently out", "Im currently out", "i m currently out", "I am on leave", "currently on leave",
    "on leave until May", "on maternity leave", "on parental leave", "on sick leave", "maternity leave",
    "I am currently on leave", "Ich bin bis 10.03. nicht im Büro", "Abwesenheitsnotiz",
    "Straße", "STRASSE", "ẞ", "Ⅻ", "ﬁne", "Σίσυφος", "ÈÒ à",
    "Line one\r\nLine two\rLine three\x0bfour\x0cfive\x1csix\x1dseven\x1eeight\x85nine\u2028ten\u2029eleven",
    "  tabs\tand\u00a0no-break\u2003spaces\u3000  ", "zero\u200bwidth",
    "Sì, volentieri.\n\n> Gentile Mario,\n> clicca qui per opt-out\n",
    "Yes\n   > quoted\nnew > text\nFrom: Mario\nFrom: Mario <m@x.it>\nafter",
    "Ok\nIl giorno 5 mar 2025, alle ore 10:20, Mario <m@x.it> ha scritto:\n> Rispondi STOP per non ricevere",
    "Grazie\n\nOn Wed, Mar 5, 2025 at 10:20 AM Mario Rossi <mario@example.it>\nwrote:\n> text",
    "Hallo\n\nAm 05.03.2025 um 10:20 schrieb Hans:\n> text",
    "uno\n\ndue\n\n", "\n\n", "a\r\n\r\nb", "x" * 300 + " wrote:", "1" * 200 + "@" * 200,
]

rows = []
for text in INPUTS:
    row = {"text": text}
    for name, (pat, how) in PATTERNS.items():
        m = pat.search(text) if how == "search" else pat.match(text)
        row[name] = m.group(0) if m else None
    row["normalize_ws"] = normalize_ws(text)
    row["strip_quoted"] = strip_quoted(text)
    rows.append(row)

with open(__file__.rsplit("/", 1)[0] + "/pattern_table.json" if "/" in __file__ else "pattern_table.json", "w",
          encoding="utf-8") as f:
    json.dump(rows, f, ensure_ascii=False, indent=1)
    f.write("\n")
print(len(rows), "rows")
