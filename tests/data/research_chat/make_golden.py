#!/usr/bin/python3
"""Writes <name>.txt for each case of cases.json: the research chat's context block, built here
independently of the C++ code, with Python's own str() of each value."""
import json, os

here = os.path.dirname(os.path.abspath(__file__))

def block(p, r):
    lines = [
        f"Prospect (DESTINATARIO della mail): {p['full_name']}",
        f"Azienda del prospect (destinatario, NON il mittente): {p['company_name'] or '(privato / non nota)'}",
        f"Categoria: {p['category']}",
        f"Email: {p['email']}",
        f"Ruolo inferito: {r['inferred_role'] or '—'}",
        f"Sito: {r['company_website'] or '—'}",
        f"LinkedIn: {r['linkedin_url'] or '—'}",
        f"Affidabilità ricerca: {r['reliability_score'] if r['reliability_score'] is not None else '—'}/100",
    ]
    if r['flags']:
        lines.append(f"Flag di affidabilità: {', '.join(r['flags'])}")
    lines.append(f"Riassunto azienda: {r['company_summary'] or '—'}")
    if r['signals']:
        lines.append("Segnali rilevanti:\n" + "\n".join(f"- {s}" for s in r['signals']))
    if r['facts']:
        lines.append("Fatti inferiti:\n" + "\n".join(
            f"- {f.get('field')}: {f.get('value')} (confidenza {f.get('confidence')}, fonte {f.get('source')})"
            for f in r['facts']))
    if r['sources']:
        lines.append("Fonti:\n" + "\n".join(f"- {s}" for s in r['sources'][:10]))
    if len(r['candidates']) >= 2:
        lines.append(f"Disambiguazione omonimi: {len(r['candidates'])} profili candidati "
                     f"(selezionato indice {r['selected_candidate']}).")
    return "\n".join(lines)

with open(os.path.join(here, "cases.json"), encoding="utf-8") as f:
    for case in json.load(f):
        with open(os.path.join(here, case["name"] + ".txt"), "w", encoding="utf-8", newline="") as out:
            out.write(block(case["contact"], case["research"]))
