#pragma once
// Finds many literal values in one text in a single pass, comparing characters the way a Python
// pattern compiled with re.IGNORECASE compares them. The tokenizer uses it to find its values at
// word boundaries without compiling one regular expression per value and per call.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::privacy {

// The representative of `cp`'s class of case variants under re.IGNORECASE: the simple lower-case
// mapping, then re's extra equivalences (i and dotless i, s and long s, the Greek and Cyrillic
// variant letters). Two code points match ignoring case exactly when their keys are equal.
char32_t caseless_key(char32_t cp) noexcept;

// Python's `\w` on text: str.isalnum() or "_".
bool is_word_char(char32_t cp) noexcept;

// A text read for matching: per code point its caseless key and whether it is a word character,
// and the byte offset where it starts (plus the text's size at the end). Invalid UTF-8 bytes
// count one code point each and are no word characters.
struct PreparedText {
  explicit PreparedText(std::string_view utf8);
  std::size_t size() const { return keys.size(); }

  std::u32string keys;
  std::vector<std::uint8_t> word;
  std::vector<std::size_t> offsets;
};

// A fixed list of values, matched ignoring case (an Aho-Corasick automaton over caseless keys).
class ValueMatcher {
 public:
  explicit ValueMatcher(const std::vector<std::string_view>& values);

  std::size_t value_count() const { return value_key_.size(); }
  // Length of a value in code points.
  std::size_t length(std::size_t value) const { return key_length_[value_key_[value]]; }
  // True when the two values are equal ignoring case.
  bool same_key(std::size_t a, std::size_t b) const { return value_key_[a] == value_key_[b]; }

  // Every place where a value occurs in a text, ignoring word boundaries.
  class Occurrences {
   public:
    // Code-point indexes where the value starts, ascending (overlapping occurrences included).
    std::span<const std::uint32_t> starts(std::size_t value) const {
      std::uint32_t key = (*value_key_)[value];
      return {starts_.data() + first_[key], starts_.data() + first_[key + 1]};
    }

   private:
    friend class ValueMatcher;
    const std::vector<std::uint32_t>* value_key_ = nullptr;
    std::vector<std::uint32_t> first_;   // per key, where its starts begin in starts_
    std::vector<std::uint32_t> starts_;  // grouped by key, ascending within a key
  };
  Occurrences find(const PreparedText& text) const;

 private:
  struct Node {
    std::int32_t parent = -1;
    char32_t ch = 0;
    std::uint32_t depth = 0;
    std::int32_t fail = 0;
    std::int32_t key = -1;     // distinct key ending here
    std::int32_t output = -1;  // nearest node on the fail chain where a key ends
  };
  struct Slot {
    std::uint64_t edge;
    std::int32_t child;
  };

  std::int32_t child(std::int32_t node, char32_t ch) const;
  void add_edge(std::int32_t node, char32_t ch, std::int32_t child);
  void grow();

  std::vector<std::uint32_t> value_key_;
  std::vector<std::uint32_t> key_length_;
  std::vector<Node> nodes_;
  std::int32_t root_ascii_[128];
  std::vector<Slot> slots_;
  std::size_t edges_ = 0;
  unsigned shift_ = 0;
};

}  // namespace vokmar::core::privacy
