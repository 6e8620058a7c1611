#!/usr/bin/python3
"""Writes links_expected.json: what Python's re gives for the link-choice patterns.

- "anchors": the anchor pattern's matches (byte spans of groups 0 to 4, null for an unset
  group) over home_page.html and over generated pages: anchors never closed, mixed quotes,
  upper-case tags, ">" inside values, attributes whose names end in "href", non-ASCII text.
- "words": the word normalisation (html.unescape, lower, "[\\W_]+" to one space, strip).
- "markers": the spans of each marker pattern (high, medium, drop) over normalised texts.

Run with /usr/bin/python3 from this directory; standard library only."""
import html
import json
import random
import re

ANCHOR_RE = re.compile(
    r"<a\b[^>]*?\bhref\s*=\s*(?:\"([^\"]*)\"|'([^']*)'|([^\s>\"']+))[^>]*>(.*?)</a\s*>",
    re.IGNORECASE | re.DOTALL)
SEPARATORS_RE = re.compile(r"[\W_]+")

HIGH = ["about", "about-us", "aboutus", "azienda", "board", "chi-siamo", "chi_siamo", "chisiamo",
        "contact", "contact-us", "contactus", "contacts", "contattaci", "contatti", "contatto",
        "direzione", "il-team", "kontakt", "leadership", "lo-studio", "management", "organico",
        "people", "persone", "staff", "team"]
MEDIUM = ["dove-siamo", "dovesiamo", "impressum", "societa", "società", "studio"]
DROP = ["blog", "carrello", "cart", "categoria", "category", "cookie", "cookies", "feed", "login",
        "news", "press", "privacy", "prodotti", "products", "shop", "stampa", "tag", "tags",
        "wp-content", "wp-json"]


def words(text):
    return SEPARATORS_RE.sub(" ", html.unescape(text).lower()).strip()


def marker_pattern(markers):
    distinct = sorted(set(words(m) for m in markers), key=len, reverse=True)
    return re.compile(r"(?<!\w)(?:" + "|".join(re.escape(w) for w in distinct) + r")(?!\w)")


def byte_offset(text, index):
    return len(text[:index].encode("utf-8"))


def spans(text, m):
    out = []
    for g in range(m.re.groups + 1):
        s, e = m.span(g)
        out.append(None if s < 0 else [byte_offset(text, s), byte_offset(text, e)])
    return out


PIECES = [
    '<a href="/contatti">', "<A HREF='/chi-siamo'>", "<a href=/team>", '<a\nhref = "/x" class="y">',
    '<a class="b" href="/p?a=1&amp;b=2">', "</a>", "</A >", "</a\n>", "</ a>", "</a\u00a0>", "</ab>",
    '<a data-href="/d">', '<a xhref="/no">', '<a title="x>y" href="/t">', '<a href="/q>r">',
    '<abbr href="/abbr">', '<a\u00a0href="/nbsp">', '<a href=\u00a0"/v">', "<a href>", '<a href="">',
    "<a href=''>", '<a href="/unterminated', "<a href='/sq", "Contatti", "Chi <b>siamo</b>", "società",
    " ", "\n", ">", "<", '"', "'", "<a", "href=", "=", '<a href=x href="/second">',
    '<a href="/a" href="/b">', "<div>", '<!-- <a href="/c">x</a> -->', "é", '<a_b href="/u">',
    '<a-b href="/h">', '<aé href="/n">', '<a href=/x"y>', "<a href='/x\"y'>", '<a\thref\t=\t/tab>',
    "<a HrEf=/MiXeD>", "<a href=/é>", '<a ñhref="/w">', '<a -href="/m">', "<a href=a-href=/b>",
    '<a href=""x>', "<a\n\n>", "</A\n\t >", "<A\fHREF=/f>",
]


def generated_pages(rng):
    pages = []
    for _ in range(160):
        count = rng.randint(1, 50)
        pages.append("".join(rng.choice(PIECES) for _ in range(count)))
    # Anchors never closed, then one closing tag at the end or none.
    for n in (1, 5, 40):
        body = "".join(f'<a href="/p{i}">Pagina {i} ' for i in range(n))
        pages += [body, body + "</a>", body + "<p>x</p></A >" + body]
    # Opening tags whose ">" is far away or missing.
    pages.append("<a " * 30 + 'href="/far"' + " x" * 30 + ">t</a>")
    pages.append("<a href=" + "-href=" * 20 + "/chain>t</a>")
    pages.append('<a href="/ok">' + "<a" * 20 + "</a>")
    return pages


def main():
    rng = random.Random(56)
    with open("home_page.html", encoding="utf-8") as f:
        home = f.read()
    anchors = []
    for page in [home] + generated_pages(rng):
        anchors.append({"html": page, "matches": [spans(page, m) for m in ANCHOR_RE.finditer(page)]})

    word_texts = [
        "Chi_Siamo &amp; Team", "about-us.html", "Il&nbsp;team", "Contatti--Sede/Milano", "Chi _ siamo",
        "/chi_-siamo", "SOCIETÀ", "società", "ÉQUIPE", "İstanbul", "straße", "Ⅻ capitolo", "x²", "٣ dati",
        "__init__", "&lt;b&gt;", "&#x41;&#66;", "&amp", "  ", "", "日本語 テスト", "a\u00a0b\u2003c",
        "wp-content/uploads", "Dove siamo", "contact-us", "contactus", "tab\tbed", "a.b,c;d:e",
        "&notit;", "Kontakt", "ǅemal", "ﬁle", "ΣΊΣΥΦΟΣ",
    ]
    words_out = [[t, words(t)] for t in word_texts]

    patterns = {"high": marker_pattern(HIGH), "medium": marker_pattern(MEDIUM), "drop": marker_pattern(DROP)}
    marker_texts = [words(t) for t in [
        "il nostro team", "teamwork", "contact us", "contact", "contacts", "chi siamo", "chisiamo",
        "about us team", "dove siamo", "società", "societa", "studio", "lo studio", "studios",
        "wp content", "wp json", "news contatti stampa", "privacy e contatti", "tag", "tags", "blog",
        "leggi il blog", "il team", "team2", "team_x", "é team", "teamé", "contatti sede milano",
        "impressum", "kontakt", "cookie policy", "cookies", "products", "people", "persone", "staff",
    ]] + ["team\u00e9", "x team", "team x", "2team", "contatti"]
    markers = []
    for name, rx in patterns.items():
        markers.append({"pattern": name,
                        "matches": [[t, [spans(t, m)[0] for m in rx.finditer(t)]] for t in marker_texts]})

    with open("links_expected.json", "w", encoding="utf-8") as f:
        json.dump({"anchors": anchors, "words": words_out, "markers": markers}, f, ensure_ascii=False, indent=0)
        f.write("\n")


if __name__ == "__main__":
    main()
