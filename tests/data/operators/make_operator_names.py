#!/usr/bin/python3
"""Writes operator_names.json: addresses and the display name derived from each.

The expected names come from Python's own str.upper / str.lower (full Unicode case mapping,
final sigma included). Run with /usr/bin/python3 from this directory; standard library only.
"""
import json
import re
import unicodedata

SEPARATORS = re.compile(r"[._-]+")


def derive(email):
    if not email:
        return "Operatore"
    local = email.split("@", 1)[0].split("+", 1)[0].strip()
    if not local:
        return "Operatore"
    pieces = [p for p in SEPARATORS.split(local) if p]
    if not pieces:
        return "Operatore"
    out = []
    for p in pieces:
        if len(p) == 1:
            out.append(p.upper() + "." if p.isascii() and p.isalpha() else p)
        else:
            out.append(p[0].upper() + p[1:].lower())
    return " ".join(out) or "Operatore"


ADDRESSES = [
    "", "g.ferrazzo@example.com", "lia.van-dorn@example.com", "OTTO_KRELL+vendite@example.com",
    "ivo99@example.com", "x-7@example.com", "é.tosk@example.com", "lia vera.tosk@example.com",
    "---@example.com", "+vendite@example.com", "@example.com", "   @example.com",
    "  ada.rossi  @example.com", "noatsign", "a@b@c", "a..b__c--d@example.com", ".lead.trail.@x.it",
    "ada+b+c@x.it", "ADA@x.it", "x@x.it", "7@x.it", "_@x.it", "o'brien.kate@x.it",
    # Full case mapping: one character may become several, or change length.
    "ßtraße.weiß@x.de", "ß@x.de", "ßa@x.de", "ŉoel@x.it", "ﬁorella.ﬂavia@x.it", "ǆiva@x.hr", "ǅIVA@x.hr",
    "İstanbul.ISTANBUL@x.tr", "ılgaz@x.tr", "ΣΟΦΙΑ.ΟΔΥΣΣΕΥΣ@x.gr", "ΣΑΣ@x.gr", "σ@x.gr", "ΐota@x.gr",
    "ᾳδης@x.gr", "ǰorge@x.es", "ẞTRASSE@x.de", "ÉLODIE.ÇA@x.fr", "ĳsselmeer@x.nl", "ꭰꮃ@x.us",
    "𐐨𐐯𐑊@x.us", "ⅻ.ⅰv@x.it", "ǈjubo@x.hr", "ᾈθηνα@x.gr", "Ⓐnna@x.it", "ａｎｎａ.ＢＩＡＮＣＨＩ@x.jp",
    "李.王明@x.cn", "ώρα.ΆΝΝΑ@x.gr", "ǉ@x.hr", "é@x.fr", "É.ß@x.fr", "m\u0307aria@x.it",
    "\u00a0\u2003ada.neri\u3000@x.it", "ada\u200bneri@x.it",
]


def main():
    cases = [{"email": a, "name": derive(a)} for a in ADDRESSES]
    with open("operator_names.json", "w", encoding="utf-8") as f:
        json.dump({"unicode_version": unicodedata.unidata_version, "cases": cases}, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
