#!/usr/bin/python3
"""Writes html_to_text.json: for each HTML input below, what Python's re, html.unescape and
str.splitlines give when they run the conversion of HTML replies to preview text. The C++
conversion must agree on every case. Run with /usr/bin/python3 from this directory."""
import html, json, re

def html_to_text(raw):
    text = raw
    for _ in range(32):
        new = re.sub(r"(?is)<blockquote\b[^>]*>(?:(?!<blockquote\b).)*?</blockquote>", "\n", text)
        if new == text:
            break
        text = new
    text = re.sub(r"(?is)<(?:style|script)\b.*?</(?:style|script)\s*>", " ", text)
    text = re.sub(r"(?i)<br\b[^>]*/?>|</(?:p|div|tr|li|h[1-6]|blockquote|table)\s*>", "\n", text)
    text = re.sub(r"<[^>]+>", " ", text)
    text = html.unescape(text)
    lines = [re.sub(r"[ \t]+", " ", line).strip() for line in text.splitlines()]
    return "\n".join(line for line in lines if line).strip()

def nested(depth, inner="deep"):
    return "top" + "<blockquote>" * depth + inner + "</blockquote>" * depth + "bottom"

INPUTS = [
    "",
    "plain words",
    "<div>one</div><div>two</div>",
    "<p>first paragraph</p><p>second paragraph</p>",
    "<P>upper</P ><DIV>case</DIV\t>",
    "Grazie!<blockquote>old <b>text</b></blockquote>",
    "above<blockquote type=cite>a<blockquote>b<blockquote>c</blockquote>d</blockquote>e</blockquote>below",
    nested(31), nested(32), nested(33), nested(40),
    "reply<blockquote>never closed <p>quoted</p>",
    "reply<blockquote>one<blockquote>two</blockquote>",
    "<BLOCKQUOTE class=\"x\">Q</BlockQuote>kept",
    "<blockquotes>not a quote</blockquotes>",
    "<blockquote data-x='a>b'>odd attribute</blockquote>after",
    "<style>p { color: red }</style>visible<script type='text/javascript'>alert(1)</script >end",
    "<STYLE>a</style>x<style>b</script>y",
    "<style>never closed",
    "<scr\u0130pt>dotted capital I</script>after",
    "<scr\u0131pt>dotless i</scr\u0131pt>after",
    "<\u017ftyle>long s</style>after",
    "<d\u0130v>x</d\u0130v><l\u0131>item</l\u0131>",
    "<bloc\u212aquote>kelvin</blockquote>after",
    "a<br>b<br/>c<BR clear=all>d<br />e<brx>f",
    "<ul><li>one</li><li>two</li></ul><table><tr><td>c1</td><td>c2</td></tr></table>",
    "<h1>Title</h1><h6>small</h6><h7>no</h7>",
    "&lt;b&gt;visible tag&lt;/b&gt; &amp; more &nbsp;x&nbsp;",
    "&#60;p&#62; numeric &#x3C;br&#x3E; refs &copy &notit; &#0; &#x110000;",
    "tabs\t\tand   blanks \u00a0 nbsp\u00a0inside \u00a0",
    "line1\r\nline2\rline3\x0bline4\x0cline5\x1cline6\x1dline7\x1eline8\x85line9\u2028line10\u2029line11",
    "\n\n  \n<p> </p><div>\u00a0</div>\n\nlast\n\n",
    "<a href=\"http://x\ny\">link\nacross</a>",
    "text with < lone bracket and > another",
    "<p>caf\u00e9 \u00fcber \u65e5\u672c\u8a9e \U0001F600</p>",
    "<br\u00e9>not a break",
    "<blockquote>\n<div>multi\nline</div>\n</blockquote>\nstays",
    "<div><blockquote>q</blockquote>after<blockquote>", 
    "x</blockquote>y</p >z</table\n>w",
]

cases = [{"input": s, "expected": html_to_text(s)} for s in INPUTS]
with open("html_to_text.json", "w", encoding="utf-8") as out:
    json.dump(cases, out, ensure_ascii=False, indent=1)
    out.write("\n")
