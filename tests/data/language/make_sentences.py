"""Extracts genuine translated sentences from the message catalogues that Debian packages ship
under /usr/share/locale, for the test that the text-language detector names real sentences.

For each language it reads the catalogue of one package (apt, else glib20, else gtk20) and keeps the three
longest translations that are plain prose: at least 100 bytes of UTF-8, one line, and no format
directives, markup or file paths. Run once with /usr/bin/python3; the output is committed.
"""
import gettext
import json
import os
import re

LANGS = ["it", "de", "fr", "es", "pt", "nl", "pl", "ru", "uk", "cs", "sv", "da", "fi", "hu",
         "ro", "tr", "el", "ja", "ko", "vi", "he", "ar"]
PACKAGES = ["apt", "glib20", "gtk20"]
NOT_PROSE = re.compile(r"[%$<>{}/\\\[\]_=|`]|\.\.\.|\n|\t")


def sentences(lang):
    for package in PACKAGES:
        path = f"/usr/share/locale/{lang}/LC_MESSAGES/{package}.mo"
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            catalog = gettext.GNUTranslations(f)._catalog
        texts = set()
        for key, value in catalog.items():
            if not key or not isinstance(value, str) or value == key:
                continue
            value = value.strip()
            if len(value.encode("utf-8")) >= 100 and not NOT_PROSE.search(value):
                texts.add(value)
        if len(texts) >= 3:
            return package, sorted(texts, key=lambda t: (-len(t.encode("utf-8")), t))[:3]
    raise SystemExit(f"no catalogue with prose for {lang}")


def main():
    out = []
    for lang in LANGS:
        package, texts = sentences(lang)
        for text in texts:
            out.append({"lang": lang, "package": package, "text": text})
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "sentences.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
