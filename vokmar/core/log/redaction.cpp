#include "vokmar/core/log/redaction.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "vokmar/core/errors.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::log::redaction {
namespace {

using log::Event;
using log::Map;
using log::Value;

// White space ends a token: the 29 code points of the shared white-space set. ASCII is decided
// here; longer sequences by the shared helpers.
inline bool ascii_space(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20); }

inline std::size_t space_at(std::string_view s, std::size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return ascii_space(b) ? 1 : 0;
  return text::space_length_at(s, i);
}

inline bool space_before(std::string_view s, std::size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i - 1]);
  if (b < 0x80) return ascii_space(b);
  return text::space_length_before(s, i) != 0;
}

// Leading characters set aside before the decision: < ( [ { " '
inline bool peel_left(char c) {
  return c == '<' || c == '(' || c == '[' || c == '{' || c == '"' || c == '\'';
}
// Trailing characters set aside: > ) ] } " ' , ; : . ! ?
inline bool peel_right(char c) {
  switch (c) {
    case '>':
    case ')':
    case ']':
    case '}':
    case '"':
    case '\'':
    case ',':
    case ';':
    case ':':
    case '.':
    case '!':
    case '?': return true;
    default: return false;
  }
}

// Bit of each opening character in a token's core.
inline unsigned opener_bit(char c) {
  switch (c) {
    case '<': return 1u;
    case '(': return 2u;
    case '[': return 4u;
    case '{': return 8u;
    case '"': return 16u;
    case '\'': return 32u;
    default: return 0u;
  }
}
// Bit of the opening partner of a closing character (a quote is its own partner).
inline unsigned closer_partner_bit(char c) {
  switch (c) {
    case '>': return 1u;
    case ')': return 2u;
    case ']': return 4u;
    case '}': return 8u;
    case '"': return 16u;
    case '\'': return 32u;
    default: return 0u;
  }
}

// Appends the tail, dropping each closer whose opener was swallowed with the core. The openers
// of the core are collected once, so the step stays linear in the token's length.
void append_surviving_tail(std::string& out, std::string_view tail, std::string_view core) {
  if (tail.empty()) return;
  unsigned openers = 0;
  for (char c : core) openers |= opener_bit(c);
  for (char c : tail) {
    unsigned partner = closer_partner_bit(c);
    if (partner && (openers & partner)) continue;
    out += c;
  }
}

std::string non_redactable(const std::exception& e) {
  return "<non redigibile: " + exception_type_name(e) + ">";
}

// Redacted representation of a value, for values deeper than the depth limit and for containers
// that cannot be rebuilt. Producing the representation of a log value cannot fail here (there are
// no user-defined representations), so no "repr fallito" text arises.
Value redacted_repr(const Value& v) { return Value(redact_emails(log::repr(v))); }

Value redact_string(const std::string& s) {
  std::string out;
  if (redact_emails_into(s, out)) return Value(std::move(out));
  return Value(s);
}

// Chooses the key under which an entry is stored so that no entry is lost: a key already present
// gets "-N" appended, N starting at 2 and continuing per base key.
class KeyTable {
 public:
  std::string free_key(std::string key) {
    if (!contains(key)) {
      insert(key);
      return key;
    }
    long& next = next_suffix_.try_emplace(key, 2).first->second;
    std::string candidate;
    for (;;) {
      candidate = key + "-" + std::to_string(next);
      if (!contains(candidate)) break;
      ++next;
    }
    ++next;
    insert(candidate);
    return candidate;
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;

  bool contains(const std::string& k) const {
    if (set_.empty()) {
      for (const auto& x : keys_)
        if (x == k) return true;
      return false;
    }
    return set_.count(k) != 0;
  }
  void insert(const std::string& k) {
    if (set_.empty()) {
      keys_.push_back(k);
      if (keys_.size() > kLinearLimit) set_.insert(keys_.begin(), keys_.end());
    } else {
      set_.insert(k);
    }
  }

  std::vector<std::string> keys_;
  std::unordered_set<std::string> set_;
  std::unordered_map<std::string, long> next_suffix_;
};

Value redact_mapping(const Map& in, int depth) {
  Map out;
  out.reserve(in.size());
  KeyTable keys;
  for (const auto& [raw_key, raw_value] : in) {
    std::string key;
    try {
      key = redact_emails(raw_key);
    } catch (const std::exception&) {
      key = redact_emails(text::py_repr(raw_key));
    }
    key = keys.free_key(std::move(key));
    Value value;
    try {
      value = redact_value(raw_value, depth + 1);
    } catch (const std::exception& e) {
      value = Value(non_redactable(e));
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return Value(std::move(out));
}

// Lists are rebuilt item by item. Tuples, named tuples, sets and frozen sets have no counterpart
// among log values, so their rebuilding rules (and the set-to-list fallback) do not arise here.
Value redact_sequence(const log::List& in, const Value& whole, int depth) {
  try {
    log::List out;
    out.reserve(in.size());
    for (const auto& item : in) out.push_back(redact_value(item, depth + 1));
    return Value(std::move(out));
  } catch (const std::exception&) {
    return redacted_repr(whole);
  }
}

}  // namespace

bool redact_emails_into(std::string_view s, std::string& out) {
  const char* data = s.data();
  const std::size_t n = s.size();
  auto find_at = [&](std::size_t from) -> std::size_t {
    // Adjacent tokens are looked at directly; memchr pays off over longer stretches.
    std::size_t near_end = from + 16 < n ? from + 16 : n;
    for (; from < near_end; ++from)
      if (data[from] == '@') return from;
    if (from >= n) return std::string_view::npos;
    const void* p = std::memchr(data + from, '@', n - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - data) : std::string_view::npos;
  };
  std::size_t at = find_at(0);
  if (at == std::string_view::npos) return false;

  const std::size_t mark = out.size();
  out.reserve(mark + n + n / 8);
  bool replaced = false;
  std::size_t pos = 0;
  while (at != std::string_view::npos) {
    std::size_t start = at;
    while (start > pos && !space_before(s, start)) --start;
    std::size_t end = at + 1;
    while (end < n && space_at(s, end) == 0) ++end;

    std::size_t left = 0;
    while (start + left < end && peel_left(data[start + left])) ++left;
    std::size_t right = end - start;
    while (right > left && peel_right(data[start + right - 1])) --right;
    std::string_view core(data + start + left, right - left);

    bool handle = false;
    if (!core.empty() && core.front() == '@') {
      handle = std::memchr(core.data() + 1, '@', core.size() - 1) == nullptr;
    }
    if (handle) {
      out.append(data + pos, end - pos);
    } else {
      out.append(data + pos, start + left - pos);
      out.append(EMAIL_PLACEHOLDER);
      append_surviving_tail(out, std::string_view(data + start + right, end - start - right), core);
      replaced = true;
    }
    pos = end;
    at = find_at(end);
  }
  if (!replaced) {
    out.resize(mark);
    return false;
  }
  out.append(data + pos, n - pos);
  return true;
}

std::string redact_emails(std::string_view text) {
  std::string out;
  if (redact_emails_into(text, out)) return out;
  return std::string(text);
}

std::string redact_emails(const std::string& text) { return redact_emails(std::string_view(text)); }

std::string redact_emails(const char* text) { return redact_emails(std::string_view(text ? text : "")); }

std::optional<std::string> redact_emails(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return redact_emails(std::string_view(*text));
}

Value redact_value(const Value& value, int depth) {
  const auto& v = value.get();
  if (auto* s = std::get_if<std::string>(&v)) return redact_string(*s);
  if (std::holds_alternative<log::None>(v) || std::holds_alternative<bool>(v) ||
      std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v))
    return value;
  if (auto* b = std::get_if<log::Bytes>(&v)) {
    // Byte by byte: white space is recognised only in valid UTF-8 sequences and every other
    // byte stands for itself, so bytes outside the replaced tokens come back unchanged.
    std::string out;
    if (redact_emails_into(b->data, out)) return Value(log::Bytes{std::move(out)});
    return value;
  }
  if (depth >= MAX_DEPTH) return redacted_repr(value);
  if (auto* m = std::get_if<Map>(&v)) return redact_mapping(*m, depth);
  if (auto* l = std::get_if<log::List>(&v)) return redact_sequence(*l, value, depth);
  if (auto* e = std::get_if<log::ExceptionRef>(&v)) {
    if (!e->ptr) return value;
    // A C++ exception's message (what()) cannot fail to be produced.
    log::ExceptionInfo info = log::describe_exception(e->ptr);
    return Value(redact_emails(info.type_name + ": " + info.message));
  }
  // The value kinds are closed: there is no "other object" whose representation could hold an
  // address or fail.
  return value;
}

Event redact_log_event(std::string_view /*method_name*/, const Event& event) {
  Event out;
  out.reserve(event.size());
  KeyTable keys;
  for (const auto& [raw_key, raw_value] : event) {
    if (raw_key == "mailbox" || raw_key == "msg_id" || raw_key == "message_id" || raw_key == "account") {
      out.emplace_back(keys.free_key(raw_key), raw_value);
      continue;
    }
    std::string key =
        keys.free_key(raw_key.find('@') == std::string::npos ? raw_key : redact_emails(raw_key));
    Value value;
    try {
      value = redact_value(raw_value, 0);
    } catch (const std::exception& e) {
      value = Value(non_redactable(e));
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace vokmar::core::log::redaction
