#!/usr/bin/python3
"""Writes expected.json: the normalised address (or null) that Debian's python3-email-validator
gives for each input, after the same trimming, lower-casing and pre-check that the import applies.

Only cases where our rules and that package agree are listed here: local parts longer than 64
characters (refused by the package, accepted by us) are tested in the C++ table instead.
Needs the Debian package python3-email-validator (1.3.x) only when the fixture is regenerated.
Run with /usr/bin/python3 from this directory."""
import json
import re

from email_validator import EmailNotValidError, validate_email

PRECHECK = re.compile(r'^[^@]+@[^@]+\.[^@]+$')


def reference(raw):
    if not raw:
        return None
    email = raw.strip().lower()
    if not PRECHECK.match(email):
        return None
    try:
        return validate_email(email, check_deliverability=False).email
    except EmailNotValidError:
        return None


L63 = "a" * 63
CASES = [
    # plain addresses, trimming and case
    "mario.rossi@example.com",
    "  Mario.Rossi@Example.COM  ",
    "\tinfo@azienda.it\n",
    "\u00a0\u2003info@azienda.it\u3000",
    "user+tag@example.com",
    "o'brien@example.com",
    "a!#$%&'*+/=?^_`{|}~-z@example.com",
    "x@y.co",
    "mario@nonexistent-domain-xyz-0123.it",
    "mario@test.com",
    "mario@mail.example.com",
    # forms refused by the pre-check
    "",
    "   ",
    "mario",
    "mario@example",
    "@example.com",
    "mario@.com",
    "mario@com.",
    "a@b@example.com",
    "mario@example.com, luigi@example.com",
    "mario@b\u3002com",
    # display names, quoting, literals
    "Mario Rossi <mario@example.com>",
    "<mario@example.com>",
    "\"mario\"@example.com",
    "\"mario rossi\"@example.com",
    "mario@[192.168.0.1]",
    "mario@[IPv6:2001:db8::1]",
    "mario@192.168.0.1",
    # white space and unsafe characters inside
    "mario rossi@example.com",
    "mario@exa mple.com",
    "mario\t@example.com",
    "ma\u00a0rio@example.com",
    "ma\u200brio@example.com",
    "ma\u2028rio@example.com",
    "ma\u0007rio@example.com",
    "ma\ue000rio@example.com",
    "\u0301mario@example.com",
    "mario@\u0301example.com",
    # dot-atom rules
    ".mario@example.com",
    "mario.@example.com",
    "ma..rio@example.com",
    "ma(rio)@example.com",
    "ma,rio@example.com",
    "ma;rio@example.com",
    "ma\\rio@example.com",
    "ma[rio]@example.com",
    # host names
    "mario@.example.com",
    "mario@example.com.",
    "mario@example..com",
    "mario@-example.com",
    "mario@example-.com",
    "mario@exa-mple.com",
    "mario@exa_mple.com",
    "mario@ex--ample.com",
    "mario@example.123",
    "mario@example.c0m",
    "mario@example.co1",
    "mario@1.2.3.com",
    "mario@ex!ample.com",
    "mario@" + L63 + ".com",
    "mario@" + L63 + "a.com",
    "mario@" + ".".join([L63, L63, L63, "a" * 57]) + ".it",
    "mario@" + ".".join([L63, L63, L63, "a" * 58]) + ".it",
    # special-use names
    "mario@foo.test",
    "mario@test",
    "mario@foo.local",
    "mario@local.it",
    "mario@localhost",
    "mario@x.localhost",
    "mario@x.invalid",
    "mario@x.onion",
    "mario@1.168.192.in-addr.arpa",
    "mario@x.example",
    "mario@test.it",
    # internationalised domains
    "mario@b\u00fccher.de",
    "mario@xn--bcher-kva.de",
    "MARIO@XN--BCHER-KVA.DE",
    "mario@B\u00dcCHER.DE",
    "mario@fa\u00df.de",
    "mario@xn--fa-hia.de",
    "mario@m\u00fcnchen.xn--p1ai",
    "mario@\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444",
    "mario@sub.b\u3002com",
    "mario@\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com",
    "mario@xn--abc.com",
    "mario@xn--zz.com",
    "mario@xn--.com",
    "mario@a\u200cb.com",
    "mario@\U0001f600.com",
    "mario@\u2488.com",
    "mario@e\u0301cole.fr",
    # internationalised local parts
    "jos\u00e9@example.com",
    "jose\u0301@example.com",
    "JOS\u00c9@EXAMPLE.COM",
    "\u00fcser@example.com",
    "\u0130stanbul@example.com",
    "\u043f\u043e\u043b\u044c\u0437\u043e\u0432\u0430\u0442\u0435\u043b\u044c@\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444",
    "\u7528\u6237@\u4f8b\u5b50.\u5e7f\u544a",
    "\U0001f600@example.com",
    "\u00e0.b\u00e8@example.it",
    # whole-address length (local parts kept within 64 characters)
    "a" * 64 + "@" + "b" * 63 + "." + "c" * 63 + "." + "d" * 58 + ".it",
    "a" * 64 + "@" + "b" * 63 + "." + "c" * 63 + "." + "d" * 59 + ".it",
    "\u00e0" * 60 + "@" + "b" * 63 + "." + "c" * 60 + ".it",
    "\u00e0" * 30 + "@" + "b" * 63 + "." + "c" * 63 + "." + "d" * 62 + ".it",
    "\u00e0" * 30 + "@" + "b" * 63 + "." + "c" * 63 + "." + "d" * 63 + ".it",
    # short internationalised labels are much longer in their ASCII form
    "mario@" + "\u00fc." * 30 + "it",
    "mario@" + "\u00fc." * 31 + "it",
    "\u00e0@" + "\u00fc." * 32 + "it",
]


def main():
    out = []
    for raw in CASES:
        email = raw.strip().lower()
        local = email.split("@")[0] if "@" in email else email
        assert len(local) <= 64, raw
        out.append({"input": raw, "expected": reference(raw)})
    with open("expected.json", "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=True, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
