"""Expected outputs of the research's pattern-driven rules, produced by python3's re.

Reads cases.json (subjects for the profile-count, people-directory and profile-address patterns,
addresses to normalise, and role/detail pairs for the whole-word role match) and writes
expected.json. Run once with /usr/bin/python3; both files are committed.
"""
import json
import os
import re

LINKEDIN = "linkedin.com"
PUB_DIR_RE = re.compile(re.escape(LINKEDIN) + r"/pub/dir/", re.IGNORECASE)
MULTI_PROFILE_RE = re.compile(
    r"\b\d+\s+[\"'“‘][^\"'“”‘’]{2,60}[\"'”’]\s+profil", re.IGNORECASE)
LINKEDIN_PERSON_RE = re.compile(re.escape(LINKEDIN) + r"/in/([^/?#\s\"']+)", re.IGNORECASE)


def normalize_linkedin(url):
    if not isinstance(url, str):
        return ""
    s = url.strip().lower()
    s = re.sub(r"^https?://", "", s)
    s = s.split("?", 1)[0].split("#", 1)[0].rstrip("/")
    s = re.sub(r"^[a-z]{2}\." + re.escape(LINKEDIN), LINKEDIN, s)
    s = re.sub(r"^www\.", "", s)
    return s


def role_matches(role, label, detail, url):
    words = [w for w in (role or "").lower().split() if len(w) >= 3]
    text = f"{label} {detail} {url}".lower()
    return any(re.search(r"\b" + re.escape(w) + r"\b", text) for w in words)


def span(m):
    return None if m is None else [m.start(), m.end()]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "cases.json"), encoding="utf-8") as f:
        cases = json.load(f)
    out = {
        "multi_profile": [
            {"text": t, "match": None if (m := MULTI_PROFILE_RE.search(t)) is None else m.group(0)}
            for t in cases["multi_profile"]
        ],
        "pub_dir": [{"text": t, "found": PUB_DIR_RE.search(t) is not None} for t in cases["pub_dir"]],
        "linkedin_person": [
            {"text": t, "id": None if (m := LINKEDIN_PERSON_RE.search(t)) is None else m.group(1)}
            for t in cases["linkedin_person"]
        ],
        "normalize_linkedin": [{"url": u, "normalized": normalize_linkedin(u)} for u in cases["normalize_linkedin"]],
        "role_words": [
            dict(c, ruolo=role_matches(c["role"], c["label"], c["detail"], c.get("linkedin_url", "")))
            for c in cases["role_words"]
        ],
    }
    with open(os.path.join(here, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
