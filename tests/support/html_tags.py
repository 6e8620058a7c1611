#!/usr/bin/python3
"""usage: html_tags.py FILE
Reads a JSON list of HTML texts and prints, for each, the JSON list of what python3's html.parser
finds in it: ["start", tag, [[name, value], ...]] for every start or empty tag, ["end", tag],
["comment", text] and ["decl", text] (doctypes, conditional comments, processing instructions)."""
import json, sys
from html.parser import HTMLParser


class Collect(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.items = []

    def handle_starttag(self, tag, attrs):
        self.items.append(['start', tag, [[k, v or ''] for k, v in attrs]])

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        self.items.append(['end', tag])

    def handle_comment(self, data):
        self.items.append(['comment', data])

    def handle_decl(self, decl):
        self.items.append(['decl', decl])

    def unknown_decl(self, data):
        self.items.append(['decl', data])

    def handle_pi(self, data):
        self.items.append(['decl', data])


out = []
for text in json.load(open(sys.argv[1], encoding='utf-8')):
    p = Collect()
    p.feed(text)
    p.close()
    out.append(p.items)
print(json.dumps(out))
