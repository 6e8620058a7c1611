#!/usr/bin/python3
"""Writes sender_domains.json: web sites as operators type them, each with the bare domain that
Python's urllib.parse.urlsplit gives for it (host lower-cased, a leading "www." removed once).

A value without "//" is read as an authority ("//" is put before it). A value that urlsplit
refuses (ValueError) is marked "refused" and expects the empty domain.

Run once with /usr/bin/python3 from this folder; standard library only.
"""

import json
import os
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))

WEBSITES = [
    # empty and blank
    "", "   ", "\t\n", "\u3000",
    # schemes, capitals, paths
    "https://www.Example.it/chi-siamo", "HTTPS://EXAMPLE.IT", "ftp://files.example.it/",
    "  \t HTTP://WWW.Example.IT/Chi-siamo \n", "http://example.it?q=1", "http://example.it#top",
    "http:/example.it", "http:example.it", "mailto:info@example.it", "sito: www.example.it",
    "https://", "http://", "//", "///x", "//Example.it", "1http://x.it", "h_t://x.it", ":x//y.it",
    "a+b-c.d://host.it", "https:///example.it",
    # bare hosts
    "example.it", "Example.IT", "WWW.Example.it", "www.example.it:8080/listino", "example.it?x#y",
    "example.it#frammento", "example.it/contatti", "example.it//doppio", "www.", "WWW.", "www",
    "wwww.example.it", "www.www.example.it", "WWW.WWW.example.it", "www.example.it.", "exa mple.it",
    "example.it:", ":8080", "@example.it", "user:pw@Host.it:99/x", "a@b@c.it", "http://user@",
    "http://@host.it", "http://host:1:2", "a\tb.it", "a\r\nb.it", "http:/\t/example.it",
    "example.it/a//b",
    # IP literals
    "http://[::1]/", "[::1]:8080", "http://[2001:DB8::1]/x", "http://[::1]:abc", "[fe80::1%25EtH0]:80",
    "http://[fe80::1%eth0]", "http://[::ffff:1.2.3.4]", "http://[v1.fe]/", "http://[vAB.x:y]",
    "http://[V1.fe]/", "http://[v.x]", "http://[v1.]", "http://[1.2.3.4]/", "http://[::1]@x.it",
    "http://[v1.x]@[::1]", "http://[x]@v1.a", "http://a[::1]", "http://[::1]x", "//[::1", "http://::1]",
    "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8:9]", "[::1::]", "[:1::2]", "[1::2:]", "[12345::]", "[g::]",
    "[::%]", "[::1%a%b]", "[1:2:3:4:5:6:7::]", "[::2:3:4:5:6:7:8]", "[1:2:3:4:5:6:1.2.3.4]",
    "[1:2:3:4:5:6:7:1.2.3.4]", "[::1.2.3.04]", "[::256.1.1.1]", "[::1.2.3]", "[::]", "[1::]", "[:::]",
    "[1:2:3:4:5:6:7:]", "[:2:3:4:5:6:7:8]", "[::0:1:2:3:4:5:6]", "[]", "[%x]", "http://[::1]:80:90",
    "127.0.0.1:8000", "http://192.168.0.1/",
    # non-ASCII hosts
    "ÉXAMPLE.it", "https://Straße.de", "İstanbul.com.tr", "ПРИМЕР.рф", "xn--80ak6aa92e.com",
    "exa\u2100mple.it", "ex\uff0eample.it", "x\ufe13y.it", "x\uff20y.it", "x\uff0fy.it", "\u00aaexample.it",
    "www.caffè.it", "WWW.CAFFÈ.IT",
]


def sender_domain(website):
    raw = (website or "").strip()
    if not raw:
        return ""
    candidate = raw if "//" in raw else "//" + raw
    host = urlsplit(candidate).hostname or ""
    return host[4:] if host.startswith("www.") else host


def main():
    cases = []
    for website in WEBSITES:
        try:
            cases.append({"website": website, "domain": sender_domain(website), "refused": False})
        except ValueError:
            cases.append({"website": website, "domain": "", "refused": True})
    with open(os.path.join(HERE, "sender_domains.json"), "w", encoding="ascii") as f:
        json.dump(cases, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
