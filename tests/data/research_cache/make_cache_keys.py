#!/usr/bin/python3
"""Expected research cache keys, computed with hashlib (run once with /usr/bin/python3)."""
import hashlib
import json
import os

# (company as the prospect's field holds it, after the no-company rule, full name, e-mail)
CASES = [
    {"company_name": "Acme Srl", "effective": "Acme Srl", "full_name": "Mario Rossi", "email": "m@acme.it"},
    {"company_name": "  ACME SRL ", "effective": "ACME SRL", "full_name": " mario rossi\t", "email": "x@y.it"},
    {"company_name": "Società Ünïcode GmbH", "effective": "Società Ünïcode GmbH", "full_name": "Élodie Ñúñez",
     "email": "e@u.de"},
    {"company_name": "Straße AG", "effective": "Straße AG", "full_name": "ΣΟΦΊΑ Παπαδοπούλου", "email": "s@s.gr"},
    {"company_name": "İstanbul Yazılım", "effective": "İstanbul Yazılım", "full_name": "Çağrı Işık",
     "email": "c@i.tr"},
    {"company_name": "\u3000東京株式会社\u2003", "effective": "東京株式会社", "full_name": "山田 太郎", "email": "t@t.jp"},
    {"company_name": "privato", "effective": "", "full_name": "Mario Rossi", "email": " Mario.Rossi@Gmail.com "},
    {"company_name": "", "effective": "", "full_name": "Mario Rossi", "email": "mario.rossi@gmail.com"},
    {"company_name": "", "effective": "", "full_name": "Mario Rossi", "email": "altro.mario@libero.it"},
]


def key(company: str, name: str, email: str) -> str:
    joined = company.lower().strip() + "|" + name.lower().strip()
    if not company.strip():
        joined += "|" + email.lower().strip()
    return hashlib.sha256(joined.encode("utf-8")).hexdigest()[:16]


out = []
for c in CASES:
    out.append({"company_name": c["company_name"], "full_name": c["full_name"], "email": c["email"],
                "key": key(c["effective"], c["full_name"], c["email"])})
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "cache_keys.json"), "w", encoding="utf-8") as f:
    json.dump(out, f, ensure_ascii=False, indent=1)
    f.write("\n")
