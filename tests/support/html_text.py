#!/usr/bin/python3
"""usage: html_text.py FILE...
Reads each file as HTML the way a browser does (html5lib, a parser independent of the cleaner's
own) and prints one JSON object mapping each FILE to its visible text: the text of every text
node outside the elements whose content a mail never shows (script, style, template, noscript,
title, head, forms and their controls, frames, embedded objects, media, SVG and MathML), white
space runs collapsed to one blank and the ends trimmed."""
import json, re, sys

import html5lib

HIDDEN = {'script', 'style', 'template', 'noscript', 'title', 'head', 'textarea', 'select', 'option',
          'optgroup', 'datalist', 'button', 'form', 'input', 'iframe', 'frame', 'frameset', 'noframes',
          'noembed', 'object', 'embed', 'applet', 'audio', 'video', 'canvas', 'svg', 'math', 'dialog'}


def visible(node, out):
    tag = node.tag.split('}')[-1] if isinstance(node.tag, str) else ''
    if tag in HIDDEN or '}' in str(node.tag) and not str(node.tag).startswith('{http://www.w3.org/1999/xhtml}'):
        if node.tail:
            out.append(node.tail)
        return
    if isinstance(node.tag, str) and node.text:
        out.append(node.text)
    for child in node:
        visible(child, out)
    if node.tail:
        out.append(node.tail)


result = {}
for name in sys.argv[1:]:
    with open(name, 'rb') as f:
        text = f.read().decode('utf-8', 'replace')
    root = html5lib.parse(text)
    out = []
    visible(root, out)
    result[name] = re.sub(r'\s+', ' ', ''.join(out)).strip()
print(json.dumps(result, ensure_ascii=False))
