#!/usr/bin/python3
"""Writes the golden mail bodies of this folder, piece by piece, independently of the C++ code."""
import html, os

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = "https://vokmar.example/lista?utm=footer"

def t2h(s):
    return html.escape(s, quote=True).replace("\n", "<br>\n")

def footer_html(url):
    return ('<div style="margin-top:18px;padding-top:14px;border-top:1px solid #eee;font-family:Arial,sans-serif">'
            '<div style="font-size:13px;color:#1A1F1C">'
            '<span style="font-weight:700">vokmar</span>'
            '<span style="color:#2E8B6F;font-size:10px;letter-spacing:2px;text-transform:uppercase">&nbsp;mailing system</span>'
            '<span style="color:#9BAAA3;font-size:11px">&nbsp;\u00b7&nbsp;by ZARN Technologies</span>'
            '</div>'
            '<p style="font-size:11px;color:#888;line-height:1.5;margin:6px 0 0">'
            'Questa email è stata spedita con vokmar, il servizio di comunicazione e marketing ai-native, GDPR e AI Act compliant di ZARN Technologies. '
            '<a href="' + url + '" style="color:#2E8B6F">'
            "Unisciti alla lista d'attesa"
            '</a>'
            ' per essere pronto al lancio.'
            '</p></div>')

def footer_plain(url):
    return ("--\nInviata con vokmar \u2014 Mailing System by ZARN Technologies.\n"
            "Comunicazione e marketing ai-native, GDPR e AI Act compliant.\n"
            "Unisciti alla lista d'attesa: " + url)

DISCLOSURE_IT = ("I suoi dati di contatto professionali provengono da fonti pubblicamente accessibili (example.com) "
                 "e sono trattati sulla base del legittimo interesse (art. 6, par. 1, lett. f del GDPR) per comunicazioni "
                 "commerciali tra imprese. Può opporsi al trattamento in qualsiasi momento rispondendo a questa email: "
                 "i suoi dati saranno rimossi.")

HEAD = '<!DOCTYPE html>\n<html lang="'
BODY = ('">\n<body style="font-family:Arial,\'Noto Sans\',sans-serif;font-size:14px;color:#222;max-width:600px">\n'
        '<div>')

def campaign(body, lang, dirv, sig, disclosure, opt_out, footer, pixel):
    disc = ('<p style="font-size:11px;color:#888">' + t2h(disclosure) + '</p>\n') if disclosure.strip() else ''
    pix = ('<img src="' + pixel + '" width="1" height="1" alt="" style="display:none" />') if pixel else ''
    return (HEAD + lang + '" dir="' + dirv + BODY + body + '</div>\n<br>\n<div style="margin-top:8px">' + sig +
            '</div>\n<hr style="border:none;border-top:1px solid #eee;margin:20px 0">\n' + disc +
            '<p style="font-size:11px;color:#888">' + t2h(opt_out) + '</p>\n' + footer + '\n' + pix +
            '\n</body>\n</html>')

def compose(body, lang, dirv, sig, footer):
    block = ('<br><div style="margin-top:8px">' + sig + '</div>') if sig and sig.strip() else ''
    return HEAD + lang + '" dir="' + dirv + BODY + body + '</div>' + block + '\n' + footer + '\n</body>\n</html>'

BODY_TEXT = "Gentile Sig.ra Bianchi,\r\nle scrivo per \"Acme & Figli\" <info@acme.example>: l'offerta è valida.\n\nCordiali saluti"
OPT_OUT = "Per non ricevere altre email risponda \"STOP\".\nGrazie."
SIG = '<p><b>Mario Rossi</b><br>Acme S.r.l.</p>'

files = {
    "campaign_full.html": campaign(t2h(BODY_TEXT), "it", "ltr", SIG, DISCLOSURE_IT, OPT_OUT, footer_html(WAIT),
                                   "https://t.example/track/open/abc123.gif"),
    "campaign_minimal.html": campaign(t2h("Ciao"), "en", "ltr", "", "", "", "", None),
    "compose_rtl.html": compose(t2h("مرحبا\nشكرا"), "AR", "rtl", "<i>Firma</i>", footer_html(WAIT)),
    "compose_plain.html": compose(t2h("Ciao Anna"), "it", "ltr", "   ", ""),
    "footer.html": footer_html(WAIT),
    "footer.txt": footer_plain(WAIT),
    "plain_full.txt": "\n\n".join([BODY_TEXT.strip(), "Mario Rossi\nAcme S.r.l.", "--\n" + DISCLOSURE_IT,
                                   "--\n" + OPT_OUT, footer_plain(WAIT)]),
    "disclosure_it.txt": DISCLOSURE_IT,
}
for name, text in files.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(text.encode("utf-8"))
