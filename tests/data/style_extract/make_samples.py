#!/usr/bin/python3
"""Writes the sample messages and HTML files of this folder (samples/), built with Python's
email package. Run once from this directory with /usr/bin/python3, then make_expected.py."""
import os
from email.message import EmailMessage, Message
from email.mime.base import MIMEBase
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import policy, encoders
from email.charset import Charset, QP

OUT = "samples"
SMTP = policy.SMTP  # CRLF line ends, as mail programs save them


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def base(msg, subject="Offerta servizi"):
    msg["From"] = "Mario Rossi <mario@example.com>"
    msg["To"] = "cliente@example.com"
    if subject is not None:
        msg["Subject"] = subject
    return msg


def main():
    os.makedirs(OUT, exist_ok=True)

    # multipart/alternative: plain text wins over HTML.
    m = base(EmailMessage())
    m.set_content("Buongiorno,\nvi scrivo per la nostra offerta.\n\nCordiali saluti\nMario")
    m.add_alternative("<html><body><p>Buongiorno HTML</p></body></html>", subtype="html")
    write("alternative.eml", m.as_bytes(policy=SMTP))

    # HTML only.
    m = base(EmailMessage(), "Solo HTML")
    m.set_content("<html><head><title>Titolo</title><style>p{color:red}</style></head><body>"
                  "<p>Primo paragrafo</p><p>Secondo&nbsp;&nbsp;paragrafo &amp; altro</p>"
                  "<div>Riga<br>nuova<BR/>ancora</div><script>alert('x')</script></body></html>",
                  subtype="html")
    write("html_only.eml", m.as_bytes(policy=SMTP))

    # Empty plain part beside HTML: the empty plain part wins.
    m = base(EmailMessage(), "Plain vuoto")
    m.set_content("")
    m.add_alternative("<p>Testo HTML</p>", subtype="html")
    write("empty_plain.eml", m.as_bytes(policy=SMTP))

    # multipart/related with start naming the second part (HTML), an image first.
    rel = MIMEMultipart("related", start="<root@example.com>", type="text/html")
    img = MIMEBase("image", "png")
    img.set_payload(b"\x89PNG\r\n\x1a\nfakeimage")
    encoders.encode_base64(img)
    img["Content-ID"] = "<img@example.com>"
    rel.attach(img)
    root = MIMEText("<p>Corpo dal root</p><img src='cid:img@example.com'>", "html", "utf-8")
    root["Content-ID"] = "<root@example.com>"
    rel.attach(root)
    other = MIMEText("testo plain non root", "plain", "utf-8")
    rel.attach(other)
    write("related_start.eml", base(rel, "Related con start").as_bytes(policy=SMTP))

    # multipart/related without start: only the first part is visited (plain in third place unseen).
    rel = MIMEMultipart("related")
    rel.attach(MIMEText("<p>Primo del related</p>", "html", "utf-8"))
    rel.attach(MIMEText("plain nascosto", "plain", "utf-8"))
    write("related_first.eml", base(rel, "Related senza start").as_bytes(policy=SMTP))

    # multipart/digest: parts without Content-Type are messages, never entered.
    digest = MIMEMultipart("digest")
    inner = Message()
    inner["Subject"] = "Interno"
    inner.set_payload("testo del messaggio interno\n")
    part = MIMEMessage(inner)
    digest.attach(part)
    raw = base(digest, "Digest").as_bytes(policy=SMTP)
    # Drop the Content-Type of the digest's part, so the default (message/rfc822) applies.
    raw = raw.replace(b"Content-Type: message/rfc822\r\n", b"", 1)
    write("digest.eml", raw)

    # Attachments only: the body is the whole file.
    m = base(MIMEMultipart("mixed"), "Solo allegati")
    att = MIMEText("testo allegato", "plain", "utf-8")
    att.add_header("Content-Disposition", "attachment", filename="nota.txt")
    m.attach(att)
    pdf = MIMEBase("application", "pdf")
    pdf.set_payload(b"%PDF-1.4 fake")
    encoders.encode_base64(pdf)
    pdf.add_header("Content-Disposition", "attachment", filename="doc.pdf")
    m.attach(pdf)
    write("attachment_only.eml", m.as_bytes(policy=SMTP))

    # A forwarded message attached as message/rfc822 is not entered; the HTML part outside is found.
    fwd = EmailMessage()
    fwd["Subject"] = "Originale"
    fwd.set_content("testo del messaggio inoltrato")
    m = base(MIMEMultipart("mixed"), "Fwd: Originale")
    m.attach(MIMEMessage(fwd))
    m.attach(MIMEText("<p>Nota di chi inoltra</p>", "html", "utf-8"))
    write("forwarded.eml", m.as_bytes(policy=SMTP))

    # A forwarded message only: no body part outside it, so the whole file.
    m = base(MIMEMultipart("mixed"), "Solo inoltro")
    m.attach(MIMEMessage(fwd))
    write("forwarded_only.eml", m.as_bytes(policy=SMTP))

    # ISO-8859-1, quoted-printable.
    cs = Charset("iso-8859-1")
    cs.body_encoding = QP
    m = base(Message(), "Latin-1")
    m.set_payload("Perch\u00e9 la qualit\u00e0 \u00e8 importante: caff\u00e8 e citt\u00e0.\n", charset=cs)
    write("latin1_qp.eml", m.as_bytes(policy=SMTP))

    # 8-bit byte in a part without a charset parameter: U+FFFD.
    write("no_charset_8bit.eml",
          b"From: a@example.com\r\nSubject: Senza charset\r\nContent-Type: text/plain\r\n"
          b"Content-Transfer-Encoding: 8bit\r\n\r\nPerch\xe9 no\r\n")

    # Unknown charset: the whole reading fails, raw text with an empty subject.
    write("unknown_charset.eml",
          b"From: a@example.com\r\nSubject: Charset ignoto\r\nContent-Type: text/plain; charset=x-sconosciuto\r\n"
          b"\r\nCiao\r\n")

    # Folded and encoded subjects.
    m = base(EmailMessage(), "Proposta di collaborazione per la vostra azienda: un'offerta "
                             "dedicata con uno sconto speciale del venti per cento sui servizi")
    m.set_content("corpo")
    raw = m.as_bytes(policy=SMTP)  # the long subject comes out folded
    assert b"\r\n " in raw.split(b"\r\n\r\n")[0]
    write("folded_subject.eml", raw)

    m = base(EmailMessage(), "Caff\u00e8 e citt\u00e0 \u2014 un\u2019offerta \u20ac 100 per l\u2019azienda italiana di Mario")
    m.set_content("corpo codificato")
    write("encoded_subject.eml", m.as_bytes(policy=SMTP))

    write("adjacent_words.eml",
          b"Subject: =?utf-8?q?Caff=C3=A8?= =?utf-8?b?IGUgY2l0dMOg?=\r\n   =?ISO-8859-1?Q?_s=ECm?= testo\r\n"
          b"\t=?utf-8?q?fine?=\r\n\r\ncorpo\r\n")

    # Raw 8-bit header bytes: UTF-8 read as UTF-8, Latin-1 bytes as U+FFFD.
    write("raw_8bit_header.eml",
          "Subject: Offerta caffè per la città\r\n".encode("utf-8") +
          b"X-Other: x\r\n\r\ncorpo\r\n")
    write("raw_latin1_header.eml", b"Subject: Caff\xe8 \xe0 \r\nSubject: secondo\r\n\r\ncorpo\r\n")

    # Base64 UTF-8 plain text with CRLF kept, a BOM-less HTML-only base64 part.
    m = base(EmailMessage(), "Base64")
    m.set_content("Riga uno\nRiga due \u00e8\n", cte="base64")
    write("base64_plain.eml", m.as_bytes(policy=SMTP))

    # Plain part marked as attachment is skipped; the inline HTML is used.
    m = base(MIMEMultipart("mixed"), "Plain allegato")
    att = MIMEText("testo in allegato", "plain", "utf-8")
    att.add_header("Content-Disposition", "attachment", filename="a.txt")
    m.attach(att)
    m.attach(MIMEText("<div>HTML inline</div>", "html", "utf-8"))
    write("plain_attachment_html_inline.eml", m.as_bytes(policy=SMTP))

    # No Content-Type at all: text/plain.
    write("no_content_type.eml", b"Subject: Semplice\n\nSolo testo\ncon righe\n")

    # Not a message at all.
    write("not_a_message.eml", b"Questo non e' un messaggio\nma solo testo.\n")

    # Plain HTML files (no LibreOffice-saved sample is available to the project).
    write("newsletter.html",
          ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Newsletter</title>\n"
           "<style type=\"text/css\">body { font-family: sans-serif; }</style>\n"
           "<script type=\"text/javascript\">var x = '<p>no</p>';</script></head>\n<body>\n"
           "<h1>Novit\u00e0 di marzo</h1>\n<p>Gentile cliente,<br/>ecco le novit\u00e0 &egrave; le offerte.</p>\n"
           "<p>Prezzi da &euro;&nbsp;10 &lt;IVA esclusa&gt;</p>\n<div>Riga</div><div>Altra riga</div>\n"
           "<!-- commento --><table><tr><td>Cella&nbsp;&nbsp;uno</td><td>Cella due</td></tr></table>\n\n\n\n"
           "<p>Saluti&#44; il team &#x2014; Mario</p>\n<script>\n  dati = 1;\n</SCRIPT >ancora\n</body></html>\n"
           ).encode("utf-8"))
    write("bom_latin1.txt", b"\xef\xbb\xbfCaff\xe8\r\nriga due\r\n")


if __name__ == "__main__":
    main()
