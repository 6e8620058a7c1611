#!/usr/bin/python3
"""Writes expected.json: the subject and body that the extraction rules give for each sample file
(under several file names), the HTML-to-text results of strip_cases, and decoded header values,
computed with the standard library only (email with the default policy, re, html.unescape).
Run once from this directory with /usr/bin/python3 after make_samples.py."""
import email
import email.policy
import html
import html.entities
import json
import os
import random
import re


def as_utf8(text):
    # Raw 8-bit bytes come out of the email package as surrogate escapes: read them as UTF-8.
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def strip_html(raw):
    text = re.sub(r"(?is)<(script|style)[^>]*>.*?</\1>", " ", raw)
    text = re.sub(r"(?i)<br\s*/?>", "\n", text)
    text = re.sub(r"(?i)</p\s*>", "\n\n", text)
    text = re.sub(r"(?i)</div\s*>", "\n", text)
    text = re.sub(r"<[^>]+>", " ", text)
    text = html.unescape(text)
    text = re.sub(r"[ \t\xa0]+", " ", text)
    text = re.sub(r"\n{3,}", "\n\n", text)
    return text.strip()


def find_body(msg, kind):
    try:
        return msg.get_body(preferencelist=(kind,))
    except Exception:
        return None


def parse_eml(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    subject = msg["Subject"]
    subject = "" if subject is None else as_utf8(str(subject)).strip()
    part = find_body(msg, "plain")
    if part is not None:
        return subject, part.get_content().strip()
    part = find_body(msg, "html")
    if part is not None:
        return subject, strip_html(part.get_content())
    return subject, data.decode("utf-8", "replace").strip()


def extract(filename, data):
    name = filename.lower()
    if name.endswith(".eml"):
        try:
            return parse_eml(data)
        except Exception:
            return "", data.decode("utf-8", "replace").strip()
    if name.endswith((".html", ".htm")):
        return "", strip_html(data.decode("utf-8", "replace"))
    return "", data.decode("utf-8", "replace").strip()


def strip_cases():
    cases = [
        "<p>Primo</p><p>Secondo</p>",
        "a<br>b<BR>c<br/>d<Br />e<br x>f<br\n/>g<br\u00a0>h",
        "a</p >b</P\n>c</div >d</DIV>e</d\u0130v>f</d\u0131v>g",
        "a &nbsp; &nbsp; b",
        "&lt;p&gt;escaped&lt;/p&gt;",
        "<script>var a = 1;</script >visible</script>",
        "<script>x</script>a<SCRIPT type='x'>y</ScRiPt>b<style>s</style>c",
        "<script>x</style>y</script>z",
        "<scriptx>a</scriptx>b</script>c",
        "<title>Titolo</title><p>testo</p>",
        "<\u017fcript>a</\u017fcript>b<script>c</\u017fcript>d</SCRIPT>e",
        "<scr\u0130pt>a</scr\u0130pt>b<scr\u0130pt>c</script>d<scr\u0131pt>e</scr\u0131pt>f<scr\u0131pt>g</script>h",
        "<script",
        "<script>never closed",
        "<script <script> <style>x</script>y</style>z",
        "a\n\n\n\nb\r\n\r\n\r\nc\n \n \nd",
        "  \u00a0x\t\ty\u2003\u2003z  ",
        "<<<<a>>>>",
        "< >",
        "<>",
        "a & b &amp c &ampx &notit; &notin &NotANamedOne; &#; &#x; &#xZ;",
        "\ufeff<p>bom</p>",
        "&#0;&#x0;&#13;&#x0D;&#1;&#x7f;&#xFFFE;&#x10FFFF;&#x110000;&#1114112;&#99999999999999999999;",
        "&#xD800;&#xdfff;&#55296;&#57343;&#xDBFF;&#xDC00;&#0000065;&#x00041",
        "&amp;nbsp;",
        "\u0000<p>nul</p>",
    ]
    for number in range(0x80, 0xA0):
        cases.append("d&#%d;h&#x%x;H&#X%X" % (number, number, number))
    for number in list(range(0xD800, 0xE000, 0x7F)) + [0xDFFF, 0x10FFFF, 0x110000, 0x7FFFFFFF, 0xFFFFFFFFF]:
        cases.append("s&#x%x;d&#%d" % (number, number))
    for name in sorted(html.entities.html5):
        bare = name.rstrip(";")
        cases.append("x&%s y&%s;z&%sq" % (bare, bare, bare))
    rng = random.Random(34)
    tokens = ["<script>", "<SCRIPT a='>'>", "</script>", "</SCR\u0130PT>", "<\u017fcript>", "</\u017fcript>",
              "<style>", "</style >", "</STYLE>", "<br>", "<BR/>", "<br />", "<br x>", "</p>", "</P >",
              "</div>", "</d\u0130v>", "<", ">", "<<", "&amp;", "&nbsp;", "&#160;", " ", "\t", "\n", "\r\n",
              "\n\n\n", "\u00a0", "testo", "\u00e9", "&notin", "&#x80;", "<!-- c -->", "\u2003", "&", "&#"]
    for _ in range(400):
        cases.append("".join(rng.choice(tokens) for _ in range(rng.randint(0, 30))))
    return cases


HEADERS = [
    b"plain subject",
    b"=?utf-8?q?Caff=C3=A8?= =?utf-8?b?IGUgY2l0dMOg?=",
    b"=?utf-8?q?a?=  \t =?utf-8?q?b?= c =?utf-8?q?d?=",
    b"pre=?utf-8?q?glued?=post",
    b"=?utf-8?q?=41=42?= x",
    b"=?utf-8?q?under_score?=",
    b"=?iso-8859-1?q?caff=E8?=",
    b"=?utf-8*it?q?lingua?=",
    b"=?x-sconosciuto?q?abc=C3=A8?=",
    b"=?utf-8?x?abc?=",
    b"=?utf-8?q?unterminated",
    b"=?utf-8?b?w6g?=",
    b"=?utf-8?b?w6g=?=",
    b"=?UTF-8?B?w6jDoA==?=\r\n =?UTF-8?B?w6k=?=",
    b"folded\r\n line\r\n\tand tab",
    b"raw \xc3\xa8 utf8 and \xe8 latin1",
    b"=?utf-8?q?a?==?utf-8?q?b?=",
    b"=?us-ascii?q?x?= y",
]


def header_value(raw):
    value = raw.decode("ascii", "surrogateescape")
    header = email.policy.default.header_fetch_parse("Subject", value)
    return as_utf8(str(header)).strip()


def main():
    files = sorted(os.listdir("samples"))
    extraction = []
    for f in files:
        data = open(os.path.join("samples", f), "rb").read()
        names = [f]
        if f.endswith(".eml"):
            names += [f.upper(), f + ".txt", ""]
        elif f.endswith(".html"):
            names += ["pagina.HTM", "pagina.txt"]
        for name in names:
            subject, body = extract(name, data)
            extraction.append({"file": f, "name": name, "subject": subject, "body": body})
    strip = [{"html": c, "text": strip_html(c)} for c in strip_cases()]
    headers = [{"raw": h.decode("latin-1"), "text": header_value(h)} for h in HEADERS]
    with open("expected.json", "w", encoding="utf-8") as out:
        out.write('{"extraction": [\n')
        out.write(",\n".join(json.dumps(e, ensure_ascii=False) for e in extraction))
        out.write('\n], "strip_html": [\n')
        out.write(",\n".join(json.dumps(e, ensure_ascii=False) for e in strip))
        out.write('\n], "headers": [\n')
        out.write(",\n".join(json.dumps(e, ensure_ascii=False) for e in headers))
        out.write("\n]}\n")


if __name__ == "__main__":
    main()
