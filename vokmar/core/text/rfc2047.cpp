/*
 * Decodes encoded words in header values, either to finished text or to raw bytes with their
 * charset. decode_header_value cuts the value into blanks, words and text, has decode_encoded_word
 * turn each word into UTF-8, and joins the tokens. split_header goes from one "=?" to the next and
 * leaves charset decoding to its caller, so that bytes of neighbouring words can be joined first.
 * Both use decode_q, but they treat bad base64 differently: the first keeps the encoded text, the
 * second gives up on the whole value.
 */
#include "vokmar/core/text/rfc2047.h"

#include <vector>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/text/charset.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::text::rfc2047 {
namespace {

bool is_wsp(char c) { return c == ' ' || c == '\t'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers test is_hex first, since any other character would fall through to the upper-case
// branch.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Gives bytes in the word's charset, not yet text: "=C3=A8" becomes two bytes. An "=" without two
// hex digits after it is copied as it stands, so "a=ZZb=4" comes out unchanged.
std::string decode_q(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lenient base64: characters outside the alphabet are ignored, missing padding is supplied, the
// text ends at the first "=" padding. A lone leftover character cannot be decoded: the encoded
// text is then kept as it stands.
std::string decode_b(std::string_view in) {
  std::string out;
  // acc collects six bits per character and bits counts those not yet written. For "w6g" (48, 58,
  // 32), the second character makes 12 bits and yields C3, the third makes 10 and yields A8; the
  // last two bits are dropped.
  std::uint32_t acc = 0;
  int bits = 0, count = 0;
  for (char c : in) {
    if (c == '=') break;
    const int v = base64_value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    ++count;
    if (bits >= 8) {
      bits -= 8;
      // Bits already written stay in acc and in time shift out at the top, which is well defined
      // for an unsigned type; the mask keeps them out of this byte.
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // One character past a group of four carries only six bits, too few for a byte. count covers
  // alphabet characters only, yet the whole input is returned, ignored characters and padding
  // included.
  if (count % 4 == 1) return std::string(in);
  return out;
}

std::size_t count_char(std::string_view s, char c) {
  std::size_t n = 0;
  for (char x : s) n += (x == c);
  return n;
}

// True when `token` holds something shaped like an encoded word: "=?", a charset without "?",
// "?", Q or B, "?", anything, "?=".
bool holds_encoded_word(std::string_view token) {
  for (std::size_t start = token.find("=?"); start != std::string_view::npos;
       start = token.find("=?", start + 1)) {
    std::size_t q = token.find('?', start + 2);
    // With no "?" left, no later "=?" can exist either, so the search ends here.
    if (q == std::string_view::npos) return false;
    if (q + 2 >= token.size()) continue;
    const char e = token[q + 1];
    // The closing mark is sought after the "?" that follows the letter, so that "?" cannot serve
    // twice: "=?utf-8?q?=" does not count as a word.
    if ((e == 'q' || e == 'Q' || e == 'b' || e == 'B') && token[q + 2] == '?' &&
        token.find("?=", q + 3) != std::string_view::npos)
      return true;
  }
  return false;
}

enum class Kind { space, word, text };
struct Token {
  Kind kind;
  std::string value;
};

}  // namespace

std::optional<std::string> decode_encoded_word(std::string_view word) {
  // The length test keeps "=?=" out, where the opening and closing marks share a "?" and the size
  // less four would wrap around.
  if (word.size() < 4 || word.substr(0, 2) != "=?" || word.substr(word.size() - 2) != "?=")
    return std::nullopt;
  const std::string_view inner = word.substr(2, word.size() - 4);
  // Exactly two marks means that both finds below succeed and that the payload holds no "?".
  if (count_char(inner, '?') != 2) return std::nullopt;
  const std::size_t q1 = inner.find('?');
  const std::size_t q2 = inner.find('?', q1 + 1);
  std::string_view charset_name = inner.substr(0, q1);
  const std::string_view encoding = inner.substr(q1 + 1, q2 - q1 - 1);
  const std::string_view payload = inner.substr(q2 + 1);
  if (const std::size_t star = charset_name.find('*'); star != std::string_view::npos)
    charset_name = charset_name.substr(0, star);
  std::string bytes;
  if (encoding == "q" || encoding == "Q")
    bytes = decode_q(payload);
  else if (encoding == "b" || encoding == "B")
    bytes = decode_b(payload);
  else
    return std::nullopt;
  if (!text::charset::is_known(charset_name)) return text::to_valid_utf8(bytes);
  return text::charset::decode(bytes, charset_name);
}

std::string decode_header_value(std::string_view raw) {
  // Line breaks go before tokens are cut, so a fold between two words leaves only blanks there.
  // rest points into value, which must not change from here on.
  std::string value;
  value.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') value += c;

  std::vector<Token> tokens;
  std::string_view rest = value;
  while (!rest.empty()) {
    if (is_wsp(rest[0])) {
      std::size_t n = 0;
      while (n < rest.size() && is_wsp(rest[n])) ++n;
      tokens.push_back({Kind::space, std::string(rest.substr(0, n))});
      rest.remove_prefix(n);
      continue;
    }
    // Turns false only when a closed "=?...?=" at the front does not decode. Everything up to the
    // next white space is then kept as text, without looking for a word inside it.
    bool valid_word = true;
    if (rest.substr(0, 2) == "=?") {
      const std::size_t close = rest.find("?=", 2);
      if (close != std::string_view::npos) {
        std::string_view inner = rest.substr(2, close - 2);
        std::size_t end = close + 2;
        // "?=" right after the encoding letter can be the start of a Q escape ("?=41").
        if (end + 1 < rest.size() && is_hex(rest[end]) && is_hex(rest[end + 1]) &&
            count_char(inner, '?') < 2) {
          // In "=?utf-8?q?=41?=" the first "?=" belongs to the payload "=41", so the real end is
          // the next one.
          const std::size_t next = rest.find("?=", end);
          if (next == std::string_view::npos) {
            // With no later "?=", the rest of the value is the payload and the mark added below
            // closes it: "=?utf-8?q?=41" gives "A".
            inner = rest.substr(2);
            end = rest.size();
          } else {
            inner = rest.substr(2, next - 2);
            end = next + 2;
          }
        }
        const std::string word = "=?" + std::string(inner) + "?=";
        std::optional<std::string> decoded = decode_encoded_word(word);
        if (decoded) {
          // White space between two encoded words goes.
          if (tokens.size() >= 2 && tokens.back().kind == Kind::space &&
              tokens[tokens.size() - 2].kind == Kind::word)
            tokens.back().value.clear();
          tokens.push_back({Kind::word, std::move(*decoded)});
          rest.remove_prefix(end);
          continue;
        }
        valid_word = false;
      }
    }
    std::size_t n = 0;
    while (n < rest.size() && !is_wsp(rest[n])) ++n;
    std::string_view token = rest.substr(0, n);
    // Text glued to an encoded word ("abc=?utf-8?q?x?="): the text before it stands alone.
    if (valid_word && holds_encoded_word(token)) {
      // For "abc=?utf-8?q?x?=" this pass takes "abc" only; the next one starts at "=?" and decodes
      // the word.
      const std::size_t at = rest.find("=?");
      token = rest.substr(0, at);
      n = at;
    }
    if (n == 0) {  // cannot happen (a word start is tried above), but never loop forever
      token = rest.substr(0, 1);
      n = 1;
    }
    tokens.push_back({Kind::text, std::string(token)});
    rest.remove_prefix(n);
  }
  std::string out;
  out.reserve(value.size());
  for (const Token& t : tokens) out += t.value;
  return text::to_valid_utf8(out);
}

std::optional<std::vector<HeaderPiece>> split_header(std::string_view value) {
  std::vector<HeaderPiece> pieces;
  // Text from plain_start on has not been stored yet. A rejected "=?" moves only search, so its
  // characters stay in that pending text.
  std::size_t plain_start = 0, search = 0;
  while (search < value.size()) {
    const std::size_t start = value.find("=?", search);
    if (start == std::string_view::npos) break;
    const std::size_t q1 = value.find('?', start + 2);
    if (q1 == std::string_view::npos) break;
    if (q1 + 2 >= value.size() || value[q1 + 2] != '?' ||
        std::string_view("qQbB").find(value[q1 + 1]) == std::string_view::npos) {
      search = start + 1;
      continue;
    }
    // Starting past the "?" after the encoding letter keeps a payload that begins with "=41" from
    // being cut short.
    const std::size_t close = value.find("?=", q1 + 3);
    if (close == std::string_view::npos) {
      search = start + 1;
      continue;
    }
    if (start > plain_start) {
      const std::string_view between = value.substr(plain_start, start - plain_start);
      // Only blanks and tabs between two words are dropped. A line break counts as text here and
      // keeps the words apart, so a folded value must be unfolded first if they are to join.
      const bool after_word = !pieces.empty() && pieces.back().charset;
      if (!(after_word && between.find_first_not_of(" \t") == std::string_view::npos))
        pieces.push_back({std::string(between), std::nullopt});
    }
    const std::string_view payload = value.substr(q1 + 3, close - q1 - 3);
    std::string bytes;
    if (value[q1 + 1] == 'q' || value[q1 + 1] == 'Q') {
      bytes = decode_q(payload);
    } else {
      // Padding as the common readers add it, then a forgiving base64 that still refuses a lone
      // leftover character or an incomplete padding.
      std::string padded(payload);
      // substr stops at three characters: a payload of length 2 gains "==", length 3 gains "=",
      // and a multiple of four gains "===".
      padded.append(std::string_view("===").substr(0, 4 - payload.size() % 4));
      try {
        bytes = crypto::base64::decode_lenient(padded);
      } catch (const crypto::base64::Base64Error&) {
        // One undecodable word discards the pieces already collected too.
        return std::nullopt;
      }
    }
    // Lower case lets "UTF-8" join "utf-8". A "*language" suffix stays in the name, so "utf-8*it"
    // and "utf-8" remain separate pieces.
    std::string charset = lower(value.substr(start + 2, q1 - start - 2));
    // Adjacent words of one charset are one run of bytes: mailers split a multi-byte letter
    // across two words.
    if (!pieces.empty() && pieces.back().charset == charset)
      pieces.back().bytes += bytes;
    else
      pieces.push_back({std::move(bytes), std::move(charset)});
    plain_start = search = close + 2;
  }
  // An empty value still gives one piece, with empty text. White space after the last word is
  // kept, as no word follows it.
  if (plain_start < value.size() || pieces.empty()) pieces.push_back({std::string(value.substr(plain_start)), std::nullopt});
  return pieces;
}

}  // namespace vokmar::core::text::rfc2047
