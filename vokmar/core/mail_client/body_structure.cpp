/*
 * Reads an IMAP BODYSTRUCTURE list into a tree of nodes, then walks the tree for the part to show
 * or for its leaves. Reader must succeed on the whole outer list before find or collect runs, so a
 * truncated structure gives no partial result. Both walks tell a multipart by its first item being
 * a list and build section numbers from a child's place, counted from 1. The TextPartRef from
 * snippet_part later tells snippet_from_part how to decode the fetched bytes: transfer encoding
 * first, then charset, then the reduction to a snippet.
 */
#include "vokmar/core/mail_client/body_structure.h"

#include <cstddef>
#include <memory>
#include <vector>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/mail_client/imap_fetch.h"
#include "vokmar/core/mail_client/snippet.h"
#include "vokmar/core/text/charset.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail_client {

namespace {

// Deeper lists than this are not read: no mail needs them, and the reader stays shallow.
constexpr int kMaxDepth = 64;

// One value of the list. A NIL atom has empty text, so most readers treat it like an empty string;
// a quoted "NIL" keeps its letters.
struct Node {
  bool is_list = false;
  bool nil = false;
  std::string text;  // a string's, atom's or literal's bytes
  std::vector<Node> items;
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Expects at_ on the "(" and leaves it just after the matching ")". The root has depth 0; a list
  // nested beyond kMaxDepth fails the whole read, not just its branch. Text after the outer list
  // is not looked at.
  bool list(Node& out, int depth) {
    if (depth > kMaxDepth || at_ >= s_.size() || s_[at_] != '(') return false;
    ++at_;
    out.is_list = true;
    for (;;) {
      skip_spaces();
      if (at_ >= s_.size()) return false;
      if (s_[at_] == ')') {
        ++at_;
        return true;
      }
      Node item;
      if (s_[at_] == '(') {
        if (!list(item, depth + 1)) return false;
      } else if (!scalar(item)) {
        return false;
      }
      out.items.push_back(std::move(item));
    }
  }

 private:
  void skip_spaces() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\r' || s_[at_] == '\n' || s_[at_] == '\t')) ++at_;
  }

  bool scalar(Node& out) {
    const char c = s_[at_];
    if (c == '"') {
      ++at_;
      while (at_ < s_.size() && s_[at_] != '"') {
        // A backslash makes the next character plain data, so an escaped quote does not end the
        // string.
        if (s_[at_] == '\\' && at_ + 1 < s_.size()) ++at_;
        out.text += s_[at_++];
      }
      if (at_ >= s_.size()) return false;
      ++at_;
      return true;
    }
    // A literal: "{5}", a line break, then exactly five raw bytes, which may hold quotes or
    // parentheses. The "+" of a non-synchronizing literal is skipped.
    if (c == '{') {
      const std::size_t close = s_.find('}', at_);
      if (close == std::string_view::npos || close - at_ > 21) return false;
      std::size_t size = 0;
      for (std::size_t i = at_ + 1; i < close; ++i) {
        if (s_[i] == '+') continue;
        if (s_[i] < '0' || s_[i] > '9') return false;
        size = size * 10 + static_cast<std::size_t>(s_[i] - '0');
        // Checked after each digit, so size stays no larger than the text and the next
        // multiplication cannot overflow.
        if (size > s_.size()) return false;
      }
      at_ = close + 1;
      if (at_ < s_.size() && s_[at_] == '\r') ++at_;
      if (at_ < s_.size() && s_[at_] == '\n') ++at_;
      // Compared with what is left, by subtraction, so no sum can wrap around.
      if (size > s_.size() - at_) return false;
      out.text = std::string(s_.substr(at_, size));
      at_ += size;
      return true;
    }
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] != ' ' && s_[at_] != '(' && s_[at_] != ')' && s_[at_] != '"') ++at_;
    if (at_ == start) return false;
    out.text = std::string(s_.substr(start, at_ - start));
    out.nil = text::upper(out.text) == "NIL";
    if (out.nil) out.text.clear();
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

// Servers may leave out trailing fields, so a missing item is a null pointer, which the helpers
// below accept.
const Node* at(const Node& n, std::size_t i) { return i < n.items.size() ? &n.items[i] : nullptr; }

std::string lowered(const Node* n) { return n && !n->is_list ? text::lower(n->text) : std::string(); }

// The value of a parameter list's `name` (lower-cased name), or none.
std::optional<std::string> param(const Node* params, std::string_view name) {
  if (!params || !params->is_list) return std::nullopt;
  // Names and values alternate. The prefix match also accepts extended names such as "filename*"
  // or "filename*0".
  for (std::size_t i = 0; i + 1 < params->items.size(); i += 2)
    if (!params->items[i].is_list && text::lower(params->items[i].text).starts_with(name))
      return params->items[i + 1].text;
  return std::nullopt;
}

// The detail's rule: an attachment by its disposition, or by a file name unless marked inline.
bool is_attachment(const Node& part) {
  // Item 9 is the disposition of a text part only, whose line count shifts the later fields by
  // one. find checks for "text" before it calls this.
  const Node* disposition = at(part, 9);
  std::string kind;
  std::optional<std::string> filename;
  if (disposition && disposition->is_list) {
    kind = lowered(at(*disposition, 0));
    filename = param(at(*disposition, 1), "filename");
  }
  if (!filename) filename = param(at(part, 2), "name");
  if (kind == "attachment") return true;
  return filename && !filename->empty() && kind != "inline";
}

void find(const Node& part, const std::string& section, std::optional<TextPartRef>& plain,
          std::optional<TextPartRef>& html) {
  if (!part.items.empty() && part.items[0].is_list) {  // a multipart: its parts, then its subtype
    std::size_t k = 0;
    for (const Node& child : part.items) {
      if (!child.is_list) break;
      ++k;
      find(child, section.empty() ? std::to_string(k) : section + "." + std::to_string(k), plain, html);
    }
    return;
  }
  if (lowered(at(part, 0)) != "text" || is_attachment(part)) return;
  const std::string subtype = lowered(at(part, 1));
  // Any subtype but "plain" picks the html slot for now; the next line drops those that are
  // neither. A filled slot is kept, so the first part of each kind wins.
  std::optional<TextPartRef>& slot = subtype == "plain" ? plain : html;
  if ((subtype != "plain" && subtype != "html") || slot) return;
  slot = TextPartRef{section.empty() ? std::string("1") : section, subtype, lowered(at(part, 5)),
                     text::lower(param(at(part, 2), "charset").value_or(""))};
}

std::int64_t number_of(const Node* n) {
  // 18 digits fit in 64 bits whatever they are. Anything that is not a plain number, such as "-3",
  // gives 0.
  if (!n || n->is_list || n->text.empty() || n->text.size() > 18) return 0;
  std::int64_t v = 0;
  for (char c : n->text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

void collect(const Node& part, const std::string& section, bool in_digest, std::vector<StructureLeaf>& out) {
  if (!part.items.empty() && part.items[0].is_list) {
    std::size_t k = 0;
    while (k < part.items.size() && part.items[k].is_list) ++k;
    // The subtype follows the last child list, so the children are counted before any is visited.
    // The mark goes to direct children only: a multipart within a digest passes on its own.
    const bool digest = lowered(at(part, k)) == "digest";
    for (std::size_t i = 0; i < k; ++i)
      collect(part.items[i], section.empty() ? std::to_string(i + 1) : section + "." + std::to_string(i + 1), digest,
              out);
    return;
  }
  out.push_back(StructureLeaf{section.empty() ? std::string("1") : section,
                              lowered(at(part, 0)) + "/" + lowered(at(part, 1)), lowered(at(part, 5)),
                              number_of(at(part, 6)), in_digest});
}

std::string undo_transfer_encoding(std::string_view chunk, std::string_view encoding) {
  if (encoding == "base64") {
    std::string compact;
    // Line breaks and other foreign characters go first, so that groups of four are counted on
    // base64 characters alone.
    for (char c : chunk)
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '=')
        compact += c;
    complete_base64_group(compact);
    try {
      return crypto::base64::decode_lenient(compact);
    } catch (const crypto::base64::Base64Error&) {
      return {};
    }
  }
  if (encoding != "quoted-printable") return std::string(chunk);
  // An escape cut by the chunk's end goes: it would read as text.
  std::string_view whole = chunk;
  // "pi=C" loses two bytes and "pi=" one, while a complete "=C3" at the end stays.
  if (whole.ends_with('=')) whole.remove_suffix(1);
  else if (whole.size() >= 2 && whole[whole.size() - 2] == '=') whole.remove_suffix(2);
  return decode_quoted_printable(whole);
}

}  // namespace

std::optional<TextPartRef> snippet_part(std::string_view bodystructure) {
  Node root;
  Reader reader(bodystructure);
  if (!reader.list(root, 0)) return std::nullopt;
  std::optional<TextPartRef> plain, html;
  find(root, "", plain, html);
  // Plain text wins even when the HTML part comes first in the message.
  return plain ? plain : html;
}

std::vector<StructureLeaf> structure_leaves(std::string_view bodystructure) {
  Node root;
  Reader reader(bodystructure);
  std::vector<StructureLeaf> leaves;
  if (reader.list(root, 0)) collect(root, "", false, leaves);
  return leaves;
}

std::string snippet_from_part(std::string_view chunk, const TextPartRef& part) {
  const std::string bytes = undo_transfer_encoding(chunk, part.encoding);
  const std::string_view declared = part.charset.empty() ? std::string_view("utf-8") : std::string_view(part.charset);
  std::optional<std::string> text;
  // The chunk may end inside a character: up to three of its last bytes may be left out.
  for (std::size_t cut = 0; cut <= 3 && cut <= bytes.size() && !text; ++cut)
    text = text::charset::decode_strict(std::string_view(bytes).substr(0, bytes.size() - cut), declared);
  if (!text) text = text::charset::decode_strict(bytes, "utf-8");
  // Each byte becomes the code point of the same number, which cannot fail, so there is text for a
  // snippet from here on.
  if (!text) {
    std::string latin1;
    for (char c : bytes) text::append_utf8(latin1, static_cast<unsigned char>(c));
    text = std::move(latin1);
  }
  return part.subtype == "html" ? make_snippet("", *text) : make_snippet(*text);
}

}  // namespace vokmar::core::mail_client
