#!/usr/bin/python3
"""usage: imap_read.py PORT CA_FILE USER PASSWORD MAILBOX UID [SECTION...]
Reads one message over IMAP with imaplib (EXAMINE, BODY.PEEK) and Python's email package, and
prints one JSON object: text and html (the text/plain and text/html parts that are no attachment,
each read in its charset, then UTF-8, then Latin-1, joined by line breaks and trimmed), cc (the
addresses), message_id, in_reply_to, references (trimmed), attachments ([section, file name,
type, decoded size or -1 for an attached message]) with sections numbered as IMAP numbers them,
and parts: for every attachment section, the hex of Python's get_payload(decode=True) of that
part of the whole message (for a container, the server's own BODY.PEEK[n]). With SECTIONs given,
only parts, for those sections."""
import email, email.header, email.message, email.utils, imaplib, json, ssl, sys

port, cafile, user, password, mailbox, uid = sys.argv[1:7]
imap = imaplib.IMAP4_SSL('127.0.0.1', int(port), ssl_context=ssl.create_default_context(cafile=cafile))
imap.login(user, password)
imap.select('"%s"' % mailbox, readonly=True)


def fetch(items):
    typ, data = imap.uid('FETCH', uid, items)
    return [d for d in data if isinstance(d, tuple)]


raw = fetch('(BODY.PEEK[])')[0][1]
msg = email.message_from_bytes(raw)


def text_of(part):
    data = part.get_payload(decode=True) or b''
    for cs in (part.get_content_charset() or 'utf-8', 'utf-8'):
        try:
            return data.decode(cs)
        except (LookupError, UnicodeDecodeError):
            pass
    return data.decode('latin-1')


def filename_of(part):
    name = part.get_filename()
    if name is None:
        return ''
    name = str(email.header.make_header(email.header.decode_header(name.strip())))
    return name


def leaves(part, prefix):
    if part.get_content_type() == 'message/rfc822' or not part.is_multipart():
        yield (prefix or '1'), part
        return
    for k, child in enumerate(part.get_payload(), 1):
        yield from leaves(child, (prefix + '.' if prefix else '') + str(k))


texts, htmls, attachments = [], [], []
for section, part in leaves(msg, ''):
    disp = part.get_content_disposition()
    name = filename_of(part)
    rfc822 = part.get_content_type() == 'message/rfc822'
    forwarded = rfc822 and 'content-type' in part  # a digest's parts are messages by default
    if disp == 'attachment' or (name and disp != 'inline') or forwarded:
        size = -1 if rfc822 else len(part.get_payload(decode=True) or b'')
        attachments.append([section, name or 'allegato-' + section, part.get_content_type(), size])
    elif part.get_content_type() == 'text/plain':
        texts.append(text_of(part))
    elif part.get_content_type() == 'text/html':
        htmls.append(text_of(part))

def numbered(part, prefix, out):
    """Every part of the message by its IMAP section number, enclosed messages included."""
    if part.get_content_type() == 'message/rfc822' or not part.is_multipart():
        out[prefix or '1'] = part
    if part.get_content_type() == 'message/rfc822':
        inner = part.get_payload()
        inner = inner[0] if isinstance(inner, list) and inner else inner
        if isinstance(inner, email.message.Message):
            if inner.is_multipart():
                numbered(inner, prefix, out)
            else:
                out[(prefix or '1') + '.1'] = inner
        return out
    if part.is_multipart():
        for k, child in enumerate(part.get_payload(), 1):
            numbered(child, (prefix + '.' if prefix else '') + str(k), out)
    return out


by_section = numbered(msg, '', {})
parts = {}
for section in sys.argv[7:] or [a[0] for a in attachments]:
    part = by_section.get(section)
    decoded = part.get_payload(decode=True) if part is not None else None
    if decoded is None:
        got = fetch('(BODY.PEEK[%s])' % section)
        decoded = [d[1] for d in got if b'.MIME]' not in d[0].upper()][0]
    parts[section] = decoded.hex()

imap.logout()
join = lambda xs: '\n'.join(x for x in xs if x).strip()
print(json.dumps(dict(text=join(texts), html=join(htmls),
                      cc=[a for _, a in email.utils.getaddresses([msg.get('Cc', '')]) if a],
                      message_id=(msg.get('Message-ID') or '').strip(), in_reply_to=(msg.get('In-Reply-To') or '').strip(),
                      references=(msg.get('References') or '').strip(), attachments=attachments, parts=parts)))
