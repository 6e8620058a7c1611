#!/usr/bin/python3
"""Expected JSON-object extraction and reply shapes, written with python3's re and json.

Run once with /usr/bin/python3 from this directory; it writes expected.json, which
vokmar/core/draft_reply_test.cpp reads. Standard library only.
"""
import json
import re

THINK = re.compile(
    r"<(?:think(?:ing)?|reasoning|reflection)\b[^>]*>.*?</(?:think(?:ing)?|reasoning|reflection)\s*>",
    re.IGNORECASE | re.DOTALL)
FENCE = re.compile(r"```(?:json|JSON)?\s*\n?(.*?)\n?```", re.DOTALL)


def extract(text):
    text = THINK.sub("", text)
    m = FENCE.search(text)
    if m:
        text = m.group(1)
    start = text.find("{")
    if start < 0:
        return None
    depth = 0
    in_string = False
    escape = False
    for i in range(start, len(text)):
        c = text[i]
        if escape:
            escape = False
            continue
        if c == "\\":
            escape = True
            continue
        if c == '"':
            in_string = not in_string
            continue
        if in_string:
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return text[start:i + 1]
    return None


def shape(text):
    s = text.strip()
    if not s:
        return "empty"
    if s.startswith("```"):
        parts = ["fence"]
    elif s.startswith("{"):
        parts = ["brace"]
    elif s.startswith("<"):
        parts = ["markup"]
    else:
        parts = ["prose"]
    if "{" not in s:
        parts.append("no_open_brace")
    elif extract(s) is None:
        parts.append("unterminated")
    return "+".join(parts)


OBJ = '{"subject": "ciao", "body": "testo"}'
CASES = [
    "",
    "   \n\t ",
    OBJ,
    "Ecco la mail:\n" + OBJ + "\nSpero vada bene.",
    "<think>penso {a} e {b}</think>" + OBJ,
    "<THINKING foo=\"1\">x { y</reasoning >\n" + OBJ,
    "<think>mai chiuso {\"a\": 1}",
    "<think>mai chiuso senza graffe",
    "<think>solo {graffe} qui</think>",
    "<think>solo parole</think>",
    "<thinker>{\"a\": 1}</think> dopo",
    "<reflection>{</reflection><reasoning>}</think>{\"ok\": true}",
    "<think>a</think><think>b {</think>{\"x\": 1}",
    "<think <think <think> interno </think>{\"z\": 2}",
    "```json\n" + OBJ + "\n```",
    "```JSON " + OBJ + "```",
    "```python\n{\"a\": 1}\n```",
    "```\nniente\n```\n```json\n{\"a\": 1}\n```",
    "```json\n{\"a\": 1}",
    "```json\n{\"a\": \n```",
    "```json```",
    "``````",
    "``` \n \n``` {\"a\": 1}",
    "prima { sbilanciata poi " + OBJ,
    '{"a": "chiusa } dentro", "b": "virgolette \\" qui"}',
    '{"a": 1} \\{ {"b": 2}',
    'x \\{ {"b": 2}',
    '{"a": {"b": {"c": 1}}, "d": 2} coda }',
    '{"subject": "taglia',
    '{"subject": "x", "body": "y"',
    "solo parole",
    "parole { aperte",
    "<p>html</p>",
    "<p>html { aperto",
    "{\"è\": \"città – ok\"}",
    "<THINK>\u00e8 {</THINK>\n```json\n{\"k\": \"v\"}\n```",
    "<think>" * 50 + "{\"a\": 1}",
    "<think>" * 50 + "</think>{\"a\": 1}",
    "```" + " " * 40 + "x",
    "{\"a\": \"\\\\\"}",
    "\\",
    "}{",
    "<think>{\"a\": 1}</think >",
]

with open("expected.json", "w", encoding="utf-8") as out:
    json.dump([{"text": t, "object": extract(t), "shape": shape(t)} for t in CASES], out,
              ensure_ascii=False, indent=1)
    out.write("\n")
