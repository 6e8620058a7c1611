/*
 * Turns raw header values into UTF-8 text, addresses and UTC dates. Address values all pass
 * through parse_list, which lets GMime split them but keeps encoded words in names untouched;
 * parse_address then decodes the name, while parse_mailbox_raw_name returns it as written for
 * callers with their own decoder. Free text is cut into pieces by the RFC 2047 splitter and
 * decoded piece by piece, with bytes_as_text as the last resort. Unreadable input ends in an empty
 * or undecoded result.
 */
#include "vokmar/core/mail_client/headers.h"

#include "vokmar/core/mail/gmime_reader.h"
#include "vokmar/core/mail/reply_preview.h"
#include "vokmar/core/text/charset.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"

namespace vokmar::core::mail_client {

namespace gmime = core::mail::gmime;

namespace {

// A Latin-1 byte equals its code point, so E8 becomes U+00E8, written C3 A8. No byte needs more
// than two, hence the doubled reserve.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) text::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// The address parser decodes encoded words in names by its own rules; the words are hidden from it
// behind a code point no header holds, and shown again afterwards.
constexpr std::string_view kWordMark = "\xF4\x8F\xBF\xBD";  // U+10FFFD

// Works left to right and does not search the inserted text again. The searched text must not be
// empty, or the position would never move on.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = s.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

struct ParsedMailbox {
  std::string name;  // raw, encoded words as written
  std::string addr;
};

// The entries of an address list with groups flattened; `top_level_mailboxes` counts the list's
// own entries that are single mailboxes (a group counts as not one).
std::vector<ParsedMailbox> parse_list(std::string_view value, bool* exactly_one_mailbox) {
  // Set before the early returns, so the caller reads a defined answer for empty or unparsable
  // values too.
  if (exactly_one_mailbox) *exactly_one_mailbox = false;
  std::vector<ParsedMailbox> out;
  if (value.empty()) return out;
  gmime::init();
  // A value that already holds the mark is parsed without hiding; otherwise showing the words
  // again would turn its own mark into "=?".
  const bool hide = value.find(kWordMark) == std::string_view::npos;
  std::string text = hide ? replace_all(value, "=?", kWordMark) : std::string(value);
  // The parser reads a C string: a NUL would end the value early.
  text = replace_all(text, std::string_view("\0", 1), " ");
  // A mailbox without a display name has a null name, which becomes empty text. The result is a
  // copy, so entries outlive the GMime list.
  const auto show = [hide](const char* s) -> std::string {
    if (!s) return {};
    return hide ? replace_all(s, kWordMark, "=?") : std::string(s);
  };
  gmime::GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
  if (!list) return out;
  const int n = internet_address_list_length(list.get());
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list.get(), i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      out.push_back({show(internet_address_get_name(a)),
                     show(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))});
    } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
      // Groups are opened one level deep; a member that is not a mailbox is passed over.
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
      const int m = members ? internet_address_list_length(members) : 0;
      for (int j = 0; j < m; ++j) {
        InternetAddress* b = internet_address_list_get_address(members, j);
        if (INTERNET_ADDRESS_IS_MAILBOX(b))
          out.push_back({show(internet_address_get_name(b)),
                         show(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(b)))});
      }
    }
  }
  if (exactly_one_mailbox)
    *exactly_one_mailbox = n == 1 && INTERNET_ADDRESS_IS_MAILBOX(internet_address_list_get_address(list.get(), 0));
  return out;
}

}  // namespace

std::string bytes_as_text(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  return latin1_to_utf8(bytes);
}

std::string decode_mime_header(std::optional<std::string_view> value) {
  if (!value || value->empty()) return {};
  const auto pieces = text::rfc2047::split_header(*value);
  if (!pieces) return bytes_as_text(*value);
  std::string out;
  for (const text::rfc2047::HeaderPiece& piece : *pieces) {
    if (piece.charset && !piece.charset->empty()) {
      if (auto decoded = text::charset::decode_strict(piece.bytes, *piece.charset)) {
        out += *decoded;
        continue;
      }
    }
    out += bytes_as_text(piece.bytes);
  }
  return out;
}

std::pair<std::string, std::string> parse_mailbox_raw_name(std::string_view value) {
  bool one = false;
  std::vector<ParsedMailbox> entries = parse_list(value, &one);
  // Also guards the access to entries[0] below, since an empty value yields no entries.
  if (!one || entries.size() != 1) return {};
  return {std::move(entries[0].name), std::move(entries[0].addr)};
}

std::pair<std::string, std::string> parse_address(std::optional<std::string_view> value) {
  auto [name, addr] = parse_mailbox_raw_name(value ? *value : std::string_view());
  // Trimming comes after decoding, so blanks written inside an encoded word go as well:
  // "=?utf-8?q?_Bea?=" gives "Bea".
  return {std::string(text::strip(decode_mime_header(name))), std::string(text::strip(bytes_as_text(addr)))};
}

std::vector<std::string> parse_address_list(std::optional<std::string_view> value) {
  std::vector<std::string> out;
  if (!value || value->empty()) return out;
  for (const ParsedMailbox& m : parse_list(*value, nullptr)) {
    // Trimmed before the empty check, so an address made only of blanks is dropped too. Order and
    // duplicates are kept.
    std::string addr(text::strip(bytes_as_text(m.addr)));
    if (!addr.empty()) out.push_back(std::move(addr));
  }
  return out;
}

std::string parse_date_iso(std::optional<std::string_view> value) {
  if (!value || value->empty()) return {};
  const std::optional<DateTime> parsed = core::mail::parse_rfc5322_date(*value);
  if (!parsed) return {};
  const Instant instant = parsed->instant();
  // floor rounds towards the past, so times before 1970 still fall on their own day.
  const date::year_month_day ymd{date::floor<date::days>(instant)};
  // The year is checked in UTC and not as written: 31 Dec 9999 23:30 -0100 is already year 10000
  // in UTC and gives empty text.
  if (ymd.year() < date::year{1} || ymd.year() > date::year{9999}) return {};
  return isoformat(utc_datetime(instant));
}

}  // namespace vokmar::core::mail_client
