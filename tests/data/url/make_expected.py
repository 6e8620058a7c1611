#!/usr/bin/python3
"""Writes expected.json: what Python's urllib.parse gives for each case of CASES.

Each case is a base URL and a reference as pages write them in an href. For the reference the
file holds urlsplit (or null when Python refuses it), the hostname of its network location,
urljoin(base, reference) (null when refused), unquote, and quote with the default safe set and
with an empty one.

Texts that begin with a control character or a blank are left out: Python skips them before
splitting, the toolkit under test reads them as written (its callers strip first).

Run with /usr/bin/python3 from this directory; standard library only."""
import json
from urllib.parse import quote, unquote, urljoin, urlsplit

RFC_BASE = "http://a/b/c/d;p?q"

# RFC 3986 section 5.4.1 and 5.4.2.
RFC_REFERENCES = [
    "g:h", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "g;x?y#s",
    "", ".", "./", "..", "../", "../g", "../..", "../../", "../../g",
    "../../../g", "../../../../g", "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g", "./g/.",
    "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g?y/../x", "g#s/./x", "g#s/../x",
    "http:g",
]

PAGE_BASES = [
    "https://www.zambrin-impianti.it/",
    "https://www.zambrin-impianti.it/chi-siamo/index.html?x=1#top",
    "http://Shop.Zambrin-Impianti.IT:8080/a/b",
    "https://user:pw@zambrin-impianti.it/",
    "https://[2001:db8::1]:8443/x/",
]

HREFS = [
    # absolute, scheme-relative, upper-case schemes
    "https://zambrin-impianti.it/contatti", "HTTPS://WWW.Zambrin-Impianti.IT/Contatti",
    "HtTp://zambrin-impianti.it", "//zambrin-impianti.it/chi-siamo", "//WWW.zambrin-impianti.it",
    "http:contatti", "https:/contatti", "https:///contatti", "ftp://files.zambrin-impianti.it/a",
    "mailto:info@zambrin-impianti.it", "tel:+390212345", "javascript:void(0)", "data:text/html,x",
    "x-custom://host/path", "1http://x.it/", "h_t://x.it/",
    # relative forms
    "contatti.html#form", "/CONTATTI.html?lang=it", "../team/", "./", "?q=1", "#top", "/a//b",
    "a//b/../c", "/./x/../y/", "../../../../z", "..;p", "/x;p/y;q?z#f", ";only",
    # ports and user information
    "https://zambrin-impianti.it:443/contatti", "http://user@zambrin-impianti.it/x",
    "http://user:pa:ss@Host.IT:99/x", "http://a@b@zambrin-impianti.it/", "http://host:/x",
    "http://:80/x", "http://@/x", "//host:abc/x",
    # brackets
    "http://[::1]/x", "http://[2001:DB8::1]:8080/", "http://[fe80::1%eth0]/", "http://[fe80::1%EtH0]/",
    "http://[v1.fe]/", "http://[V1.fe]/", "http://[x", "http://x]", "http://[1.2.3.4]/", "http://a[::1]/",
    "http://[::1]x/", "http://[::1]:80:90/", "/path[1]", "?q=[x", "#[", "http://u[@host/",
    "http://[::1]@host/", "//[::1", "http://[]/",
    # blanks, tabs, line ends inside or after
    "/chi siamo", "/contatti ", "/con\ttatti", "/con\r\ntatti", "ht\ttp://zambrin-impianti.it/x",
    "http://zam\nbrin-impianti.it/x", "/a%20b", "/%zz%4", "/%", "/%4", "/%41%42",
    # non-ASCII text
    "/società", "/societ%C3%A0", "/societ%C3", "/%C3%A0%C3", "/%E2%82", "/%ED%A0%80", "/%F0%9F%98%80",
    "/%F0%9F%98", "/%C3é", "/%FF%FE", "https://caffè.it/menù", "https://CAFFÈ.IT/", "https://İstanbul.com.tr/",
    "https://Straße.de/", "https://exa\u2100mple.it/", "https://x\uff0fy.it/", "https://x\uff20y.it/",
    "/日本語?q=é#ü", "https://zambrin-impianti.it/\u00a0x",
]

QUOTE_SAFE = ["/", "", "/:@?=&"]


def split_or_none(text):
    try:
        s = urlsplit(text)
    except ValueError:
        return None
    return {"scheme": s.scheme, "netloc": s.netloc, "path": s.path, "query": s.query,
            "fragment": s.fragment, "hostname": s.hostname or ""}


def join_or_none(base, ref):
    try:
        return urljoin(base, ref)
    except ValueError:
        return None


def main():
    cases = [(RFC_BASE, ref) for ref in RFC_REFERENCES]
    for base in PAGE_BASES:
        cases += [(base, ref) for ref in HREFS]
    out = []
    for base, ref in cases:
        for text in (base, ref):
            assert not text or (text[0] > " "), text
        out.append({
            "base": base, "href": ref,
            "split": split_or_none(ref),
            "join": join_or_none(base, ref),
            "unquote": unquote(ref),
            "quote": [[safe, quote(ref, safe)] for safe in QUOTE_SAFE],
        })
    with open("expected.json", "w", encoding="utf-8") as f:
        f.write("[\n" + ",\n".join(json.dumps(c, ensure_ascii=False) for c in out) + "\n]\n")


if __name__ == "__main__":
    main()
