#!/usr/bin/python3
"""Writes robots_expected.json: what Python's urllib.robotparser answers for robots files whose
constructs it reads the way the scout does.

Each case is a robots file (split with str.splitlines and given to RobotFileParser.parse), a user
agent and addresses with can_fetch's answer for each. The files are hand-written ones (groups
closed by empty lines, crawl-delay keeping a group, agent substrings, the first matching rule,
the default group, an empty Disallow, a literal "*" inside a path, CRLF and Unicode line breaks)
and generated ones built from pieces that both readings share. Left out on purpose, because the
two readings differ there: a rule path that is "*" alone, percent-encoded "=", "&" or "?", "%" in
agent names and Sitemap values (these are checked in the C++ tables alone).

Run with /usr/bin/python3 from this directory; standard library only."""
import json
import random
import urllib.robotparser

AGENT = "VokmarScout/1.0 (+https://vokmar.example/bot)"
OTHER_AGENTS = ["OtherBot/2.1", "vokmarscout", "Mozilla/5.0 (compatible; VokmarScout/1.0)", "Scout", "x"]

URLS = [
    "https://www.zambrin.it/", "https://www.zambrin.it", "https://www.zambrin.it/chi-siamo",
    "https://www.zambrin.it/chi-siamo/team", "https://www.zambrin.it/contatti/", "https://www.zambrin.it/a.pdf",
    "https://www.zambrin.it/doc/x.pdf", "https://www.zambrin.it/*.pdf", "https://www.zambrin.it/privata/x",
    "https://www.zambrin.it/caf%C3%A9", "https://www.zambrin.it/café", "https://www.zambrin.it/a%2fb",
    "https://www.zambrin.it/a/b", "https://www.zambrin.it/cerca?q=1&p=2", "https://www.zambrin.it/cerca?q=1",
    "https://www.zambrin.it/x#frag", "https://www.zambrin.it/Team", "https://www.zambrin.it/team",
    "https://www.zambrin.it/%7Euser", "https://www.zambrin.it/~user", "https://www.zambrin.it/a b",
    "http://zambrin.it/wp-admin/", "http://zambrin.it/wp-admin/admin-ajax.php",
]

HAND = [
    "User-agent: *\nDisallow: /\n",
    "User-agent: *\nDisallow: /\n\nUser-agent: VokmarScout\nAllow: /\n",
    "User-agent: *\nDisallow: /\n\nUser-agent: scout\nAllow: /\n",
    "User-agent: *\nDisallow: /\n\nUser-agent: VOKMARSCOUT\nAllow: /\n",
    "User-agent: vokmar\nDisallow: /chi-siamo\nAllow: /chi-siamo/team\n",
    "User-agent: *\nDisallow: /*.pdf\n",
    "User-agent: *\nDisallow:\nDisallow: /\n",
    "User-agent: VokmarScout\nCrawl-delay: 5\n\nUser-agent: *\nDisallow: /\n",
    "User-agent: VokmarScout\n\nUser-agent: *\nDisallow: /\n",
    "User-agent: VokmarScout\nRequest-rate: 1/5\n\nUser-agent: *\nDisallow: /\n",
    "User-agent: VokmarScout\nCrawl-delay: abc\n\nUser-agent: *\nDisallow: /\n",
    "User-agent: VokmarScout\n   \nDisallow: /chi-siamo\n",
    "User-agent: VokmarScout\n# comment\nDisallow: /chi-siamo # trailing\n",
    "Disallow: /\nUser-agent: *\nAllow: /\n",
    "User-agent: *\nDisallow: /privata\n\nDisallow: /\n",
    "User-agent: *\nDisallow: /a\n\nUser-agent: *\nDisallow: /\n",
    "User-agent: OtherBot\nUser-agent: *\nDisallow: /\n\nUser-agent: Other\nAllow: /\n",
    "User-agent: OtherBot\nDisallow: /\nUser-agent: VokmarScout\nDisallow: /contatti\n",
    "User-agent: VokmarScout\nUser-agent: *\nDisallow: /team\n",
    "USER-AGENT: *\nDISALLOW: /Team\n",
    "User-agent : *\n Disallow :  /team  \n",
    "User-agent: *\r\nDisallow: /chi-siamo\r\n\r\nUser-agent: VokmarScout\r\nDisallow: /contatti\r\n",
    "User-agent: *\rDisallow: /chi-siamo\r\rUser-agent: VokmarScout\rDisallow: /contatti\r",
    "User-agent: *\u2028Disallow: /chi-siamo\u2029\u2029User-agent: VokmarScout\x85Disallow: /contatti\n",
    "User-agent: *\x0bDisallow: /a\x0c\x0cUser-agent: scout\x1cAllow: /\n",
    "User-agent: *\nDisallow: /caf%C3%A9\n",
    "User-agent: *\nDisallow: /café\n",
    "User-agent: *\nDisallow: /a/b\n",
    "User-agent: *\nDisallow: /a%2Fb\n",
    "User-agent: *\nDisallow: /~user\n",
    "User-agent: *\nDisallow: /%7euser\n",
    "User-agent: *\nDisallow: /cerca?q=1\n",
    "User-agent: *\nDisallow: /cerca?q=1&p\n",
    "User-agent: *\nDisallow: /x#frag\n",
    "User-agent: *\nDisallow: /wp-admin/\nAllow: /wp-admin/admin-ajax.php\n",
    "User-agent: *\nAllow: /wp-admin/admin-ajax.php\nDisallow: /wp-admin/\n",
    "User-agent: *\nDisallow: /a b\n",
    "User-agent: *\nDisallow: /\nSitemap: https://www.zambrin.it/sitemap.xml\n",
    "<html><body>Not a robots file</body></html>\n",
    "",
    "\n\n\n",
    "User-agent: *\nNoindex: /\nDisallow /\n",
    "User-agent:\nDisallow: /\n",
    "User-agent: x\nDisallow: /\n",
    "User-agent: Vokmar Scout\nDisallow: /\n",
    "User-agent: VokmarScout/1.0\nDisallow: /\n",
    "User-agent: VokmarScout\nAllow: /\nUser-agent: *\nDisallow: /\n",
    "User-agent: *\nAllow: /\nUser-agent: VokmarScout\nDisallow: /\n",
]

PIECES = [
    "User-agent: *", "User-agent: VokmarScout", "User-agent: scout", "User-agent: OtherBot",
    "User-agent: vokmar", "User-agent: Mozilla", "Disallow: /", "Disallow:", "Disallow: /chi-siamo",
    "Allow: /chi-siamo/team", "Allow: /", "Disallow: /a.pdf", "Disallow: /*.pdf", "Disallow: /caf%C3%A9",
    "Disallow: /café", "Allow: /contatti", "Disallow: /contatti/", "Crawl-delay: 2", "Request-rate: 1/2",
    "Crawl-delay: x", "", "", "", "   ", "# comment", "Sitemap: https://www.zambrin.it/s.xml",
    "Disallow: /team # note", "disallow: /Team", "ALLOW: /team", "no colon here", "Unknown: field",
    "Disallow: /cerca?q=1", "Allow: /~user", "Disallow: /%7Euser",
]
BREAKS = ["\n", "\r\n", "\r", "\u2028", "\x85", "\n\n"]


def generated(rng):
    files = []
    for _ in range(150):
        lines = [rng.choice(PIECES) for _ in range(rng.randint(1, 14))]
        text = ""
        for line in lines:
            text += line + rng.choice(BREAKS)
        files.append(text)
    return files


def answers(text, agent):
    parser = urllib.robotparser.RobotFileParser()
    parser.parse(text.splitlines())
    return [parser.can_fetch(agent, u) for u in URLS]


def main():
    rng = random.Random(20261218)
    cases = []
    for text in HAND:
        for agent in [AGENT] + OTHER_AGENTS:
            cases.append({"robots": text, "agent": agent, "allowed": answers(text, agent)})
    for text in generated(rng):
        for agent in (AGENT, OTHER_AGENTS[0]):
            cases.append({"robots": text, "agent": agent, "allowed": answers(text, agent)})
    with open("robots_expected.json", "w", encoding="utf-8") as f:
        json.dump({"urls": URLS, "cases": cases}, f, ensure_ascii=False, indent=0)
        f.write("\n")


if __name__ == "__main__":
    main()
