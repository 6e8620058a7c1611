#pragma once
// Cleaning of HTML from received mail before the mail client shows it: the UI is served from the
// origin of the API, so whatever script or remote content a stranger's mail carries must not
// reach the page. The allow-list cleaner of sanitize.h with a policy of its own:
//
// - Kept: the structure ordinary mail uses (paragraphs, divisions, inline formatting, headings,
//   lists, tables, quotations, preformatted text, rules, font and center), with benign
//   presentation attributes (alignment, sizes, colours, borders, spans, list numbering, title,
//   alt, dir, lang).
// - Gone with their content: script, style, template, noscript, frames and iframes, object,
//   embed, applet, forms and their controls, base, meta, link, title, head, audio, video,
//   canvas, and every SVG or MathML element with everything inside it. Comments, conditional
//   ones included, go.
// - Links: href only with http or https followed by "//" (anything else resolves against the
//   UI's own address), or mailto, as a browser reads the value (see `read_url`).
// - No remote content: src and background only as a data: address of a raster image (PNG,
//   JPEG, GIF, WebP, BMP; no SVG); srcset never; cid: images go (no route serves them here).
// - style: only the declarations free of url(, image-set(, src(, expression(, @import, behavior,
//   -moz-binding, backslash escapes and comments, and neither z-index nor a position other
//   than static or relative (no overlay of the application's screen); the attribute goes when
//   none is left.
// - noscript goes with its content up to its end tag before parsing, as a browser that runs
//   scripts reads it (as text): markup inside it cannot leave an element open over the rest.
// - No other attribute: no event handler, id, class, name, target, srcdoc, formaction, ...

#include <string>
#include <string_view>

namespace vokmar::core::mail {

// The markup of a received mail's HTML body that is safe to show in the mail client.
std::string sanitize_received_html(std::string_view raw);

// The declarations of an inline style that may stay in received mail, "; "-separated; "" when
// none may.
std::string received_style(std::string_view style);

}  // namespace vokmar::core::mail
