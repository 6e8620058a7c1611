#!/usr/bin/env python3
"""Writes the expected values of the mail client's decoders and message parser, computed by
python3's email package (message_from_bytes, decode_header, getaddresses, parsedate_to_datetime,
get_payload(decode=True), get_filename) on the committed inputs: headers.json from the header
table below, corpus/*.eml (written here, built with the email package or by hand) and
corpus.json. Where this system reads a value differently on purpose, the case carries the
system's value under "override" and the reason under "why".

Run from this directory: python3 make_oracle.py
"""
import base64
import email
import json
import os
import re
from email import policy
from email.header import decode_header
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.image import MIMEImage
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import getaddresses, parseaddr, parsedate_to_datetime
from datetime import timezone

HERE = os.path.dirname(os.path.abspath(__file__))


def chain(data, first):
    for cs in ([first] if first else []) + ["utf-8", "latin-1"]:
        try:
            return data.decode(cs)
        except (LookupError, UnicodeDecodeError):
            continue


def decode_mime_header(value):
    if not value:
        return ""
    try:
        parts = decode_header(value)
    except Exception:
        return value
    out = []
    for piece, cs in parts:
        if isinstance(piece, str):
            # Raw 8-bit bytes of the header (kept as surrogates by the parser) go through the
            # charset chain as bytes: UTF-8, then Latin-1.
            piece = piece.encode("utf-8", "surrogateescape")
        out.append(chain(piece, cs))
    return "".join(out)


def parse_address(value):
    name, addr = parseaddr(value or "")
    return [decode_mime_header(name).strip(), addr.strip()]


def parse_address_list(value):
    if not value:
        return []
    return [a.strip() for _, a in getaddresses([value]) if a.strip()]


def parse_date_iso(value):
    if not value:
        return ""
    try:
        dt = parsedate_to_datetime(value)
    except Exception:
        return ""
    if dt is None:
        return ""
    try:
        if dt.tzinfo is None:
            dt = dt.replace(tzinfo=timezone.utc)
        dt = dt.astimezone(timezone.utc)
        return dt.replace(microsecond=0).isoformat()
    except (OverflowError, ValueError):
        return ""


HEADER_CASES = [
    # decode_mime_header
    ("decode", "", {}),
    ("decode", "  Hello world  ", {}),
    ("decode", "=?utf-8?q?Caff=C3=A8?= =?utf-8?b?IGUgbGF0dGU=?=", {}),
    ("decode", "Re: =?utf-8?q?Caff=C3=A8?=", {}),
    ("decode", "=?utf-8?q?a?=\t=?utf-8?q?b?= c", {}),
    ("decode", "=?x-unknown?q?Caff=C3=A8?=", {}),
    ("decode", "=?x-unknown?q?Caff=E9?=", {}),
    ("decode", "=?utf-8?q?Caff=E8?=", {}),
    ("decode", "=?iso-8859-1?q?Caff=E8?=", {}),
    ("decode", "=?windows-1252?q?=80uro?=", {}),
    ("decode", "x =?utf-8?b?YWJjZA?= y", {}),
    ("decode", "=?utf-8?b?YWJjZ?= tail", {}),
    ("decode", "=?utf-8?q?unterminated", {}),
    ("decode", "=?utf-8?x?notq?=", {}),
    ("decode", "a=?utf-8?q?b?=c", {}),
    ("decode", "=??q?empty_charset?=", {}),
    ("decode", "=?UTF-8?Q?upper_case?=", {}),
    ("decode", "=?utf-8?q?one?=   =?utf-8?q?two?=", {}),
    ("decode_bytes", b"Caff\xc3\xa8 raw utf-8", {}),
    ("decode_bytes", b"Caff\xe8 raw latin-1", {}),
    # parse_address
    ("address", '"=?utf-8?q?Rossi=2C_Mario?=" <Mario.Rossi@Example.IT>', {}),
    ("address", "=?utf-8?q?Bianchi?= <b@example.it>", {}),
    ("address", "plain@example.it", {}),
    ("address", "", {}),
    ("address", "Anna <ANNA@EXAMPLE.COM>", {}),
    ("address", '"Verdi, Luca" <luca@example.it>', {}),
    ("address", "a@example.it, b@example.it", {
        "override": ["", ""], "why": "two mailboxes are not one: both parts empty"}),
    ("address", "not an address at all", {
        "override": ["", ""], "why": "no mailbox can be read: python3 takes the first word as the address"}),
    # parse_address_list
    ("list", "a@x.it, Bea <b@x.it>, \"C, D\" <c@x.it>", {}),
    ("list", "", {}),
    ("list", "dup@x.it, dup@x.it", {}),
    ("list", "undisclosed-recipients:;", {}),
    ("list", "team: a@x.it, b@x.it;, c@x.it", {}),
    # parse_date_iso
    ("date", "Tue, 5 Mar 2024 14:07:09 +0100", {}),
    ("date", "Tue, 5 Mar 2024 14:07:09", {}),
    ("date", "Tue, 5 Mar 2024 14:07:09 -0000", {}),
    ("date", "5 Mar 2024 14:07 +0000", {}),
    ("date", "Tue, 32 Mar 2024 14:07:09 +0100", {}),
    ("date", "not a date", {}),
    ("date", "Fri, 31 Dec 9999 23:00:00 -0500", {}),
    ("date", "Mon, 1 Jan 01 00:00:00 GMT", {}),
    ("date", "Mon, 1 Jan 69 00:00:00 EST", {}),
    ("date", "Mon, 1 Jan 68 12:00:00 +0530", {}),
    ("date", "Tue, 5 Mar 2024 25:07:09 +0100", {}),
    ("date", "Tue, 5 Mar 2024 14:07:60 +0100", {}),
    ("date", "Tue, 5 Mar 2024 14:07:09 +2400", {}),
    ("date", "Tue, 5 Mar 2024 14:07:09 XYZ", {}),
    ("date", "5-Mar-2024 14:07:09 +0100", {}),
]


def header_table():
    rows = []
    for kind, value, extra in HEADER_CASES:
        row = {"kind": kind}
        if kind == "decode_bytes":
            row["kind"] = "decode"
            row["hex"] = value.hex()
            expected = chain(value, None)
        else:
            row["input"] = value
            expected = {"decode": decode_mime_header, "address": parse_address,
                        "list": parse_address_list, "date": parse_date_iso}[kind](value)
        row["python"] = expected
        if "override" in extra:
            row["override"] = extra["override"]
            row["why"] = extra["why"]
        rows.append(row)
    return rows


# --- the structure corpus ---

def built_messages():
    out = {}
    m = MIMEText("Ciao,\nuna riga.\n", "plain", "utf-8")
    m["From"] = "Mario <mario@example.it>"
    m["Subject"] = "=?utf-8?q?Caff=C3=A8?="
    out["single_text"] = m

    pdf = MIMEApplication(b"%PDF-1.4 fake\x00\x01\x02" * 10, "pdf")
    pdf.add_header("Content-Disposition", "attachment", filename="offerta.pdf")
    out["single_pdf"] = pdf

    def alt():
        a = MIMEMultipart("alternative")
        a.attach(MIMEText("Testo semplice\n", "plain", "utf-8"))
        a.attach(MIMEText("<p>Testo <b>HTML</b></p>", "html", "utf-8"))
        return a

    def pdf_att(name="doc.pdf"):
        p = MIMEApplication(b"%PDF data " * 50, "pdf")
        p.add_header("Content-Disposition", "attachment", filename=name)
        return p

    mx = MIMEMultipart("mixed")
    mx.attach(alt())
    mx.attach(pdf_att())
    out["mixed_alt_pdf"] = mx

    rel = MIMEMultipart("related")
    rel.attach(alt())
    img = MIMEImage(b"\x89PNG\r\n\x1a\nfakepng", "png")
    img.add_header("Content-ID", "<logo>")
    img.add_header("Content-Disposition", "inline", filename="logo.png")
    rel.attach(img)
    mx = MIMEMultipart("mixed")
    mx.attach(rel)
    mx.attach(pdf_att())
    out["mixed_related_pdf"] = mx

    inner = MIMEMultipart("mixed")
    inner["Subject"] = "inner"
    inner.attach(MIMEText("testo interno\n", "plain", "utf-8"))
    inner.attach(pdf_att("inner.pdf"))
    mx = MIMEMultipart("mixed")
    mx.attach(MIMEText("testo esterno\n", "plain", "utf-8"))
    rfc = MIMEMessage(inner)
    rfc.add_header("Content-Disposition", "attachment")
    mx.attach(rfc)
    out["mixed_rfc822_attached"] = mx

    mx = MIMEMultipart("mixed")
    mx.attach(MIMEText("testo esterno\n", "plain", "utf-8"))
    mx.attach(MIMEMessage(MIMEText("non allegato\n", "plain", "utf-8")))
    out["mixed_rfc822_plain"] = mx

    mx = MIMEMultipart("mixed")
    mx.attach(MIMEText("primo\n", "plain", "utf-8"))
    mx.attach(MIMEText("", "plain", "utf-8"))
    mx.attach(MIMEText("secondo\n", "plain", "utf-8"))
    att = MIMEText("testo come allegato\n", "plain", "utf-8")
    att.add_header("Content-Disposition", "attachment")
    mx.attach(att)
    inl = MIMEText("testo inline con nome\n", "plain", "utf-8")
    inl.add_header("Content-Disposition", "inline", filename="nota.txt")
    mx.attach(inl)
    named = MIMEImage(b"GIF89a....", "gif")
    named.set_param("name", "foto.gif")
    mx.attach(named)
    inline_img = MIMEImage(b"GIF89a....", "gif")
    inline_img.add_header("Content-Disposition", "inline", filename="dentro.gif")
    mx.attach(inline_img)
    enc = MIMEApplication(b"x" * 1000, "octet-stream")
    enc.add_header("Content-Disposition", "attachment", filename="=?utf-8?q?r=C3=A9sum=C3=A9.bin?=")
    mx.attach(enc)
    rfc2231 = MIMEApplication(b"y" * 10, "octet-stream")
    rfc2231.add_header("Content-Disposition", "attachment", filename=("utf-8", "", "fattura è.pdf"))
    mx.attach(rfc2231)
    qp = MIMEText("riga con accento \u00e8 e = segno\n" * 3, "plain", "utf-8")
    qp.replace_header("Content-Transfer-Encoding", "base64")
    mx.attach(qp)
    mx["Subject"] = "=?utf-8?b?UHJvdmEgw6g=?="
    mx["From"] = "=?utf-8?q?Bianchi_=C3=88?= <b@example.it>"
    mx["To"] = "a@x.it, Bea <b@x.it>"
    mx["Cc"] = "c@x.it"
    mx["Date"] = "Tue, 5 Mar 2024 14:07:09 +0100"
    out["mixed_many"] = mx
    return out


HAND = {
    "no_content_type": b"From: a@x.it\nSubject: senza tipo\n\nCorpo senza Content-Type.\n",
    "boundary_never": b"Content-Type: multipart/mixed; boundary=\"XYZ\"\nSubject: b\n\nnessun confine qui\n--ABC\n",
    "no_boundary_param": b"Content-Type: multipart/mixed\n\ncorpo\n",
    "unpadded_base64": b"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\nQ2lhbyBtb25kbw\n",
    "no_blank_line": b"From: a@x.it\nSubject: x\nquesto non e' un header\naltro testo\n",
    "eight_bit_no_charset": b"Subject: Caff\xe8\nContent-Type: text/plain\n\nCaff\xe8 senza charset\n",
    "utf8_declared_latin1": b"Content-Type: text/plain; charset=utf-8\n\nCaff\xe8\n",
    "unknown_charset": b"Content-Type: text/plain; charset=x-nessuno\n\nCaff\xc3\xa8\n",
    "crlf": b"From: a@x.it\r\nSubject: crlf\r\nContent-Type: text/plain\r\n\r\nriga uno\r\nriga due\r\n",
    "html_only": (b"Content-Type: text/html; charset=utf-8\n\n<html><head><STYLE type=x>p{}</style >"
                  b"<script>x()</script></head><body><p>Ciao&nbsp;&amp; benvenuto</p></body></html>\n"),
    "folded_refs": (b"Message-ID:\n <id1@x.it>\nIn-Reply-To: <id0@x.it>\nReferences: <a@x.it>\n <b@x.it>\n\tc\n"
                    b"Subject: folded\n\ncorpo\n"),
    "digest": (b"Content-Type: multipart/digest; boundary=\"D\"\n\n--D\n\nSubject: primo\n\ntesto1\n"
               b"--D\nContent-Type: text/plain\n\ntesto2\n--D--\n"),
    "qp": (b"Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
           b"Caff=E8 lungo=\n ancora\n"),
    "global": (b"Content-Type: multipart/mixed; boundary=\"G\"\n\n--G\nContent-Type: text/plain\n\nfuori\n"
               b"--G\nContent-Type: message/global\n\nSubject: dentro\nContent-Type: text/plain; charset=utf-8\n\n"
               b"testo dentro\n--G--\n"),
    "empty": b"",
    "body_only": b"solo corpo, nessun header\nseconda riga\n",
    "continuation_first": b" piegata\nSubject: x\n\ncorpo\n",
    "attachment_no_name_3": (b"Content-Type: multipart/mixed; boundary=\"Q\"\n\n--Q\nContent-Type: text/plain\n\na\n"
                             b"--Q\nContent-Type: text/plain\n\nb\n--Q\nContent-Type: text/plain\n"
                             b"Content-Disposition: ATTACHMENT\n\nc\n--Q--\n"),
}


def walk(msg, prefix=""):
    if msg.is_multipart() and msg.get_content_type() != "message/rfc822":
        for i, part in enumerate(msg.get_payload(), 1):
            yield from walk(part, f"{prefix}.{i}" if prefix else str(i))
    else:
        yield (prefix or "1", msg)


def is_attachment(part):
    # A forwarded message, named so by its own header (a digest's parts are messages by default).
    if part.get_content_type() == "message/rfc822" and "content-type" in part:
        return True
    disp = (part.get_content_disposition() or "")
    if disp == "attachment":
        return True
    return bool(part.get_filename()) and disp != "inline"


def text_of(part):
    payload = part.get_payload(decode=True)
    if payload is None:
        return ""
    return chain(payload, part.get_content_charset() or "utf-8")


def snippet(text, html, max_len=140):
    if not text.strip() and html:
        import html as htmlmod
        s = re.sub(r"(?is)<(style|script)[^>]*>.*?</\1\s*>", " ", html)
        s = re.sub(r"<[^>]+>", " ", s)
        s = htmlmod.unescape(s)
    else:
        s = text
    return re.sub(r"\s+", " ", s).strip()[:max_len]


def expected_for(raw):
    msg = email.message_from_bytes(raw)
    leaves, texts, htmls, atts = [], [], [], []
    for section, part in walk(msg):
        payload = part.get_payload(decode=True)
        leaves.append({"section": section, "type": part.get_content_type(),
                       "payload_b64": None if payload is None else base64.b64encode(payload).decode()})
        if is_attachment(part):
            content = payload
            name = decode_mime_header(part.get_filename() or "") or f"allegato-{section}"
            atts.append({"part_id": section, "filename": name, "mime_type": part.get_content_type(),
                         "size": None if content is None else len(content)})
            continue
        if part.get_content_type() == "text/plain":
            texts.append(text_of(part))
        elif part.get_content_type() == "text/html":
            htmls.append(text_of(part))
    body_text = "\n".join(t for t in texts if t).strip()
    body_html = "\n".join(t for t in htmls if t).strip()

    def hdr(name):
        # The raw value as parsed (8-bit bytes kept as surrogates), first occurrence.
        for k, v in msg._headers:
            if k.lower() == name.lower():
                return v
        return None

    def unfolded(name):
        v = hdr(name)
        return "" if v is None else re.sub(r"\r?\n", "", v).strip()
    return {
        "leaves": leaves,
        "body_text": body_text, "body_html": body_html,
        "attachments": atts,
        "snippet": snippet(body_text, body_html),
        "from": parse_address(hdr("From")),
        "to": parse_address_list(hdr("To")),
        "cc": parse_address_list(hdr("Cc")),
        "subject": decode_mime_header(hdr("Subject")),
        "date": parse_date_iso(hdr("Date")),
        "message_id": unfolded("Message-ID"),
        "in_reply_to": unfolded("In-Reply-To"),
        "references": unfolded("References"),
    }


def main():
    with open(os.path.join(HERE, "headers.json"), "w", encoding="utf-8") as f:
        json.dump(header_table(), f, ensure_ascii=False, indent=1)
    corpus_dir = os.path.join(HERE, "corpus")
    os.makedirs(corpus_dir, exist_ok=True)
    files = {}
    for name, m in built_messages().items():
        files[name] = m.as_bytes()
    files.update(HAND)
    table = {}
    for name, raw in sorted(files.items()):
        with open(os.path.join(corpus_dir, name + ".eml"), "wb") as f:
            f.write(raw)
        table[name] = expected_for(raw)
    with open(os.path.join(HERE, "corpus.json"), "w", encoding="utf-8") as f:
        json.dump(table, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
