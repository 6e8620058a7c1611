"""Reads HTML the way python3's html.parser does, and again as a browser's parser does (html5lib),
independently of the cleaner's own parser, and says what in either reading could run script,
fetch remote content or act on the page.

usage: received_html_check.py DIR
Every file below DIR is read (UTF-8, bad bytes replaced); the answer, one JSON object on
standard output, maps each file's path relative to DIR to
  {"violations": [...], "text": "...", "links": [...], "tags": {"table": 1, ...}}
where the violations are texts saying what was found, text is the character data outside
elements whose content is never shown, links the href of every a, and tags the count of each
start tag.
"""
import html.parser
import json
import os
import re
import sys

FORBIDDEN = {
    'applet', 'audio', 'base', 'basefont', 'bgsound', 'button', 'canvas', 'datalist', 'dialog',
    'embed', 'form', 'frame', 'frameset', 'head', 'iframe', 'image', 'input', 'isindex', 'keygen',
    'layer', 'ilayer', 'link', 'math', 'meta', 'noembed', 'noframes', 'noscript', 'object',
    'optgroup', 'option', 'param', 'portal', 'script', 'select', 'source', 'style', 'svg',
    'template', 'textarea', 'title', 'track', 'video', 'xml',
}
URL_ATTRIBUTES = {'src', 'background', 'poster', 'dynsrc', 'lowsrc', 'data', 'code', 'codebase',
                  'action', 'formaction', 'cite', 'longdesc', 'usemap', 'ping', 'srcdoc'}
CSS_TOKENS = ('url(', 'image-set(', 'src(', 'expression(', '@import', 'behavior', '-moz-binding', '\\',
              '/*', '*/')
RASTER = {'image/png', 'image/jpeg', 'image/jpg', 'image/gif', 'image/webp', 'image/bmp'}
SCHEME = re.compile(r'([A-Za-z][A-Za-z0-9+.\-]*):(.*)\Z', re.S)


def browser_url(value):
    """(scheme in lower case or '', rest) as a browser's URL parser finds them."""
    value = value.strip(''.join(chr(c) for c in range(0x21)))
    value = value.replace('\t', '').replace('\n', '').replace('\r', '')
    m = SCHEME.match(value)
    if not m:
        return '', value
    return m.group(1).lower(), m.group(2)


def safe_link(value):
    scheme, rest = browser_url(value)
    if scheme == 'mailto':
        return True
    return scheme in ('http', 'https') and re.match(r'[/\\]{2}', rest) is not None


def inline_image(value):
    scheme, rest = browser_url(value)
    if scheme != 'data' or ',' not in rest:
        return False
    mime = rest.split(',', 1)[0].split(';', 1)[0].strip(' \t\n\r\f').lower()
    return mime in RASTER


class Checker(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.violations = []
        self.text = []
        self.links = []
        self.tags = {}
        self.hidden = 0  # inside an element whose content is not shown

    def flag(self, what):
        self.violations.append(what)

    def handle_starttag(self, tag, attrs):
        self.tags[tag] = self.tags.get(tag, 0) + 1
        if tag in FORBIDDEN:
            self.flag('element ' + tag)
        if tag in ('script', 'style', 'title', 'textarea', 'template', 'noscript'):
            self.hidden += 1
        values = {}
        for name, value in attrs:
            value = value or ''
            values[name] = value
            if name.startswith('on'):
                self.flag('event handler %s on %s' % (name, tag))
            elif ':' in name or name == 'xmlns':
                self.flag('namespaced attribute %s on %s' % (name, tag))
            elif name == 'href':
                if not safe_link(value):
                    self.flag('href %r on %s' % (value, tag))
            elif name == 'srcset':
                for candidate in value.split(','):
                    if candidate.strip() and not inline_image(candidate.strip().split()[0]):
                        self.flag('srcset %r on %s' % (value, tag))
                        break
            elif name in URL_ATTRIBUTES:
                if not (name in ('src', 'background', 'poster') and inline_image(value)):
                    self.flag('%s %r on %s' % (name, value, tag))
            elif name == 'style':
                lower = value.lower()
                for token in CSS_TOKENS:
                    if token in lower:
                        self.flag('style %r on %s' % (value, tag))
                        break
        if tag == 'a':
            self.links.append(values.get('href'))
            if values.get('rel') != 'noopener noreferrer':
                self.flag('link without rel: %r' % (values.get('rel'),))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if tag in ('script', 'style', 'title', 'textarea', 'template', 'noscript') and self.hidden:
            self.hidden -= 1

    def handle_data(self, data):
        if not self.hidden:
            self.text.append(data)

    def handle_comment(self, data):
        self.flag('comment %r' % data)

    def handle_decl(self, decl):
        self.flag('declaration %r' % decl)

    def unknown_decl(self, data):
        self.flag('declaration %r' % data)

    def handle_pi(self, data):
        self.flag('processing instruction %r' % data)


def html5lib_violations(markup):
    """The same checks on the tree a browser's parser builds (html5lib): every element's tag and
    attributes, and every comment, in document order."""
    import html5lib
    c = Checker()
    root = html5lib.parse(markup)
    for node in root.iter():
        if not isinstance(node.tag, str):
            c.flag('comment %r' % (node.text,))
            continue
        namespace, _, tag = node.tag[1:].partition('}') if node.tag.startswith('{') else ('', '', node.tag)
        if namespace and namespace != 'http://www.w3.org/1999/xhtml':
            c.flag('foreign element %s' % tag)
        if tag in ('html', 'head', 'body') and not node.attrib:
            continue  # the document's frame, which the parser adds to every text
        c.handle_starttag(tag, [(k if isinstance(k, str) else k[1], v) for k, v in node.attrib.items()])
    return ['html5lib: ' + v for v in c.violations]


def check(markup):
    c = Checker()
    c.feed(markup)
    c.close()
    violations = c.violations + html5lib_violations(markup)
    return {'violations': violations, 'text': ''.join(c.text), 'links': c.links, 'tags': c.tags}


def main():
    root = sys.argv[1]
    answer = {}
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, 'rb') as f:
                markup = f.read().decode('utf-8', 'replace')
            answer[os.path.relpath(path, root)] = check(markup)
    json.dump(answer, sys.stdout, ensure_ascii=False)


if __name__ == '__main__':
    main()
