#!/usr/bin/python3
"""Writes the small DOCX and PDF documents that the brief extraction tests and benchmark read.

Run once with /usr/bin/python3 from this folder; standard library only. The encrypted PDFs
need qpdf (scripts/install-deps.sh installs it).
"""

import os
import subprocess
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"
V = "urn:schemas-microsoft-com:vml"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
OFFICE_DOCUMENT = R + "/officeDocument"

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
</Types>"""


def package_rels(target, rel_type=OFFICE_DOCUMENT):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{rel_type}" Target="{target}"/></Relationships>')


def document(body, prefix="w"):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<{prefix}:document xmlns:{prefix}="{W}" xmlns:mc="{MC}" xmlns:wps="{WPS}" xmlns:v="{V}" '
            f'xmlns:r="{R}"><{prefix}:body>{body}</{prefix}:body></{prefix}:document>')


def write_docx(name, parts, target="word/document.xml"):
    entries = {"[Content_Types].xml": CONTENT_TYPES, "_rels/.rels": package_rels(target), **parts}
    with zipfile.ZipFile(os.path.join(HERE, name), "w", zipfile.ZIP_DEFLATED) as z:
        for part, text in entries.items():
            # A fixed time stamp keeps the files identical from one run to the next.
            z.writestr(zipfile.ZipInfo(part, date_time=(2026, 1, 1, 0, 0, 0)), text, zipfile.ZIP_DEFLATED)


def p(*runs):
    return "<w:p>" + "".join(runs) + "</w:p>"


def r(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def text_box(paragraph):
    """A run anchoring a text box: DrawingML choice and legacy VML fallback of one paragraph."""
    return ("<w:r><mc:AlternateContent>"
            f"<mc:Choice Requires=\"wps\"><w:drawing><wps:wsp><wps:txbx><w:txbxContent>{paragraph}"
            "</w:txbxContent></wps:txbx></wps:wsp></w:drawing></mc:Choice>"
            f"<mc:Fallback><w:pict><v:rect><v:textbox><w:txbxContent>{paragraph}"
            "</w:txbxContent></v:textbox></v:rect></w:pict></mc:Fallback>"
            "</mc:AlternateContent></w:r>")


def make_docx_fixtures():
    # Body paragraph, a table, an empty paragraph, and a paragraph whose text box sits between
    # its two runs.
    write_docx("docx-textbox-table.docx", {"word/document.xml": document(
        p(r("Offerta"))
        + "<w:tbl><w:tblPr/><w:tr><w:tc><w:tcPr/>" + p(r("Prezzo")) + "</w:tc><w:tc>"
        + p(r("1.200 €")) + "</w:tc></w:tr></w:tbl>"
        + p()
        + p(r("Contatti "), text_box(p(r("Tel"))), r("diretti")))})

    # Tabs and breaks of every type inside one paragraph; tab stops in the paragraph properties.
    write_docx("docx-tabs-breaks.docx", {"word/document.xml": document(
        '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>'
        '<w:r><w:t>A</w:t><w:tab/><w:t>B</w:t><w:br/><w:t>C</w:t><w:br w:type="page"/>'
        '<w:t>D</w:t><w:br w:type="column"/><w:t>E</w:t></w:r></w:p>'
        + p(r("   "))
        + p(r("\u00a0\u3000"))
        + p(r("F"), "<w:r><w:cr/><w:noBreakHyphen/><w:sym w:char=\"F0E0\"/></w:r>", r("G")))})

    # Tracked changes, field instructions, a hyperlink and a content control.
    write_docx("docx-revisions.docx", {"word/document.xml": document(
        p(r("Prezzo "), "<w:ins><w:r><w:t>nuovo</w:t></w:r></w:ins>",
          "<w:del><w:r><w:delText>vecchio</w:delText></w:r></w:del>")
        + p('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>HYPERLINK "x"</w:instrText></w:r>'
            '<w:r><w:fldChar w:fldCharType="separate"/></w:r>', r("sito"),
            '<w:r><w:fldChar w:fldCharType="end"/></w:r>',
            '<w:hyperlink r:id="rId9">', r(" link"), "</w:hyperlink>")
        + "<w:sdt><w:sdtPr/><w:sdtContent>" + p(r("Modulo")) + "</w:sdtContent></w:sdt>")})

    # Text only in a header: the body has an empty paragraph.
    header = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              f'<w:hdr xmlns:w="{W}">' + p(r("Intestazione")) + "</w:hdr>")
    write_docx("docx-header-only.docx", {
        "word/document.xml": document(p() + '<w:sectPr><w:headerReference r:id="rId2"/></w:sectPr>'),
        "word/header1.xml": header,
        "word/_rels/document.xml.rels": package_rels("header1.xml", R + "/header")})

    # Another prefix for the main namespace, and look-alike names in a foreign namespace.
    write_docx("docx-other-prefix.docx", {"word/document.xml": (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<ns0:document xmlns:ns0="{W}" xmlns:w="urn:example:not-word"><ns0:body>'
        '<ns0:p><ns0:r><ns0:t>Uno</ns0:t></ns0:r><w:t>finto</w:t></ns0:p>'
        '<w:p><ns0:r><ns0:t>Due</ns0:t></ns0:r></w:p>'
        '<ns0:p><ns0:r><ns0:t>Tre</ns0:t></ns0:r></ns0:p>'
        "</ns0:body></ns0:document>")})

    # The main part named by the package relationship, not by its usual name.
    write_docx("docx-renamed-part.docx", {"word/main.xml": document(p(r("Altrove")))},
               target="/word/./main.xml")

    # A package whose main part is a spreadsheet.
    write_docx("docx-not-word.docx", {"xl/workbook.xml": (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>')},
        target="xl/workbook.xml")

    # An internal entity declaration: never expanded, the file is refused.
    write_docx("docx-entity.docx", {"word/document.xml": (
        '<?xml version="1.0"?>\n<!DOCTYPE d [<!ENTITY x "Segreto">]>\n'
        f'<w:document xmlns:w="{W}"><w:body>' + p("<w:r><w:t>&x;</w:t></w:r>") + "</w:body></w:document>")})

    # Benchmark input: 200 paragraphs of about 300 characters each.
    sentence = ("La manutenzione predittiva riduce i fermi non pianificati e i consumi di energia "
                "degli impianti industriali; ")
    body = "".join(p(r(f"Paragrafo {i}. "), r(sentence * 3)) for i in range(200))
    write_docx("bench-200-paragraphs.docx", {"word/document.xml": document(body)})


def pdf_text(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def write_pdf(name, pages):
    """A minimal PDF: one Helvetica text line per entry of each page (a page may be empty)."""
    objects = []  # bodies of objects 1..n

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    pages_id = add(None)
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    kids = []
    for lines in pages:
        ops = []
        for n, line in enumerate(lines):
            ops.append(f"BT /F1 11 Tf 56 {780 - 14 * n} Td ({pdf_text(line)}) Tj ET")
        stream = zlib.compress("\n".join(ops).encode("cp1252"), 9)
        content = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(stream) + stream + b"\nendstream")
        kids.append(add(f"<< /Type /Page /Parent {pages_id} 0 R /MediaBox [0 0 595 842] "
                        f"/Resources << /Font << /F1 {font} 0 R >> >> /Contents {content} 0 R >>".encode()))
    objects[catalog - 1] = f"<< /Type /Catalog /Pages {pages_id} 0 R >>".encode()
    objects[pages_id - 1] = (f"<< /Type /Pages /Count {len(kids)} /Kids ["
                             + " ".join(f"{k} 0 R" for k in kids) + "] >>").encode()

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)


def make_pdf_fixtures():
    write_pdf("pdf-empty-middle-page.pdf", [["Pagina uno"], [], ["Pagina tre"]])
    write_pdf("pdf-no-text.pdf", [[], []])
    plain = os.path.join(HERE, "pdf-plain.pdf")
    write_pdf("pdf-plain.pdf", [["Riservato"]])
    # Needs the user password "utente" to open.
    subprocess.run(["qpdf", "--encrypt", "utente", "proprietario", "256", "--",
                    plain, os.path.join(HERE, "pdf-user-password.pdf")], check=True)
    # Opens without a password; only the owner's rights are restricted.
    subprocess.run(["qpdf", "--encrypt", "", "proprietario", "256", "--extract=n", "--",
                    plain, os.path.join(HERE, "pdf-owner-password.pdf")], check=True)
    os.remove(plain)

    # Benchmark input: 50 pages of 40 lines each.
    line = "Sensori di vibrazione e temperatura installati senza fermo impianto, canone mensile."
    write_pdf("bench-50-pages.pdf", [[f"{page}.{n} {line}" for n in range(40)] for page in range(50)])


if __name__ == "__main__":
    make_docx_fixtures()
    make_pdf_fixtures()
