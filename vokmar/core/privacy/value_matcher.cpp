/*
 * Builds an Aho-Corasick automaton from a list of values and runs it once over a prepared text to
 * find where they occur. The constructor folds the values with caseless_key, gives values with
 * equal keys one shared key id, inserts the distinct keys into a trie and then derives the fail
 * and output links. PreparedText folds the text the same way, so matching compares plain integers.
 * ASCII edges of the root sit in a direct table and the others in an open-addressing hash table,
 * which child, add_edge and grow must probe alike.
 */
#include "vokmar/core/privacy/value_matcher.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "vokmar/core/text/text.h"

namespace vokmar::core::privacy {
namespace {

// re's extra case equivalences, applied after the lower-case mapping: each code point maps to the
// smallest member of its class.
constexpr std::array<std::pair<char32_t, char32_t>, 26> kExtraCases = {{
    {0x0131, 0x0069}, {0x017F, 0x0073}, {0x03B9, 0x0345}, {0x03BC, 0x00B5}, {0x03C3, 0x03C2},
    {0x03D0, 0x03B2}, {0x03D1, 0x03B8}, {0x03D5, 0x03C6}, {0x03D6, 0x03C0}, {0x03F0, 0x03BA},
    {0x03F1, 0x03C1}, {0x03F5, 0x03B5}, {0x1C80, 0x0432}, {0x1C81, 0x0434}, {0x1C82, 0x043E},
    {0x1C83, 0x0441}, {0x1C84, 0x0442}, {0x1C85, 0x0442}, {0x1C86, 0x044A}, {0x1C87, 0x0463},
    {0x1E9B, 0x1E61}, {0x1FBE, 0x0345}, {0x1FD3, 0x0390}, {0x1FE3, 0x03B0}, {0xA64B, 0x1C88},
    {0xFB06, 0xFB05},
}};

// Marks an empty slot. No real edge can equal it: a node index is not negative, so an edge uses at
// most 52 bits and its top bits are zero.
constexpr std::uint64_t kNoEdge = ~std::uint64_t{0};

// Code points reach 0x10FFFF and fit in 21 bits, so different (node, ch) pairs give different
// edges: node 3 with 'a' is 3 * 2097152 + 97 = 6291553.
std::uint64_t edge_of(std::int32_t node, char32_t ch) {
  return (static_cast<std::uint64_t>(node) << 21) | static_cast<std::uint64_t>(ch);
}

}  // namespace

char32_t caseless_key(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 0x20 : cp;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return cp;
  auto low = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
  // The binary search needs kExtraCases sorted by its first member, so a new entry must keep that
  // order. Example: U+03A3 lower-cases to U+03C3, which the table turns into U+03C2, the key that
  // U+03C2 already has.
  auto it = std::lower_bound(kExtraCases.begin(), kExtraCases.end(), low,
                             [](const auto& entry, char32_t c) { return entry.first < c; });
  if (it != kExtraCases.end() && it->first == low) return it->second;
  return low;
}

bool is_word_char(char32_t cp) noexcept { return cp == '_' || text::is_alnum(cp); }

// The arrays are sized for one code point per byte, the worst case, and cut to the real count n at
// the end. The ASCII branch must give the same keys as caseless_key, or values and texts would
// stop agreeing.
PreparedText::PreparedText(std::string_view utf8) {
  keys.resize(utf8.size());
  word.resize(utf8.size());
  offsets.resize(utf8.size() + 1);
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    offsets[n] = i;
    if (b < 0x80) {
      keys[n] = (b >= 'A' && b <= 'Z') ? char32_t(b + 0x20) : char32_t(b);
      word[n] = (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
      ++n;
      ++i;
      continue;
    }
    text::Decoded d = text::decode_at(utf8, i);
    keys[n] = d.valid ? caseless_key(d.cp) : d.cp;
    word[n] = d.valid && is_word_char(d.cp);
    ++n;
    i += d.length;
  }
  offsets[n] = utf8.size();
  keys.resize(n);
  word.resize(n);
  offsets.resize(n + 1);
}

ValueMatcher::ValueMatcher(const std::vector<std::string_view>& values) {
  std::fill(std::begin(root_ascii_), std::end(root_ascii_), -1);
  // Room for every edge up front (a value has at most as many code points as bytes).
  std::size_t total = 0;
  for (std::string_view value : values) total += value.size();
  std::size_t capacity = 64;
  // shift_ stays 64 minus the base-2 logarithm of the capacity, so that a hash shifted right by it
  // is a slot index. For a total of 100 bytes the loop stops at 256 slots and a shift of 56.
  shift_ = 64 - 6;
  while (capacity < total * 2) {
    capacity *= 2;
    --shift_;
  }
  slots_.assign(capacity, Slot{kNoEdge, -1});
  nodes_.reserve(total + 1);
  nodes_.push_back(Node{});

  std::unordered_map<std::u32string, std::uint32_t> key_ids;
  key_ids.reserve(values.size());
  value_key_.reserve(values.size());
  std::u32string keys;
  std::uint32_t max_depth = 0;
  for (std::string_view value : values) {
    keys.clear();
    for (std::size_t i = 0; i < value.size();) {
      text::Decoded d = text::decode_at(value, i);
      keys.push_back(d.valid ? caseless_key(d.cp) : d.cp);
      i += d.length;
    }
    // The new id is the index that key_length_ gets next, so the push below must follow exactly
    // when the key was inserted. "Mario" and "MARIO" both get id 0 and share one length.
    auto [it, inserted] = key_ids.try_emplace(keys, static_cast<std::uint32_t>(key_length_.size()));
    value_key_.push_back(it->second);
    if (!inserted) continue;
    // Stored before the empty check, so that an empty value's id also has a length and a (void)
    // range of starts.
    key_length_.push_back(static_cast<std::uint32_t>(keys.size()));
    if (keys.empty()) continue;  // an empty value occurs nowhere
    max_depth = std::max(max_depth, static_cast<std::uint32_t>(keys.size()));
    std::int32_t node = 0;
    for (char32_t ch : keys) {
      std::int32_t next = child(node, ch);
      if (next < 0) {
        next = static_cast<std::int32_t>(nodes_.size());
        Node n;
        n.parent = node;
        n.ch = ch;
        n.depth = nodes_[static_cast<std::size_t>(node)].depth + 1;
        nodes_.push_back(n);
        add_edge(node, ch, next);
      }
      node = next;
    }
    nodes_[static_cast<std::size_t>(node)].key = static_cast<std::int32_t>(it->second);
  }

  // Failure links in order of depth (a counting sort), so that every node's parent is done first.
  std::vector<std::int32_t> first_of_depth(max_depth + 2, 0);
  // Counting at depth + 1 makes the running sums the first position of each depth. With a root,
  // two nodes at depth 1 and one at depth 2, {0, 1, 2, 1} becomes {0, 1, 3, 4}.
  for (const Node& n : nodes_) ++first_of_depth[n.depth + 1];
  for (std::size_t d = 1; d < first_of_depth.size(); ++d) first_of_depth[d] += first_of_depth[d - 1];
  std::vector<std::int32_t> order(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    order[static_cast<std::size_t>(first_of_depth[nodes_[i].depth]++)] = static_cast<std::int32_t>(i);
  }
  for (std::int32_t v : order) {
    Node& n = nodes_[static_cast<std::size_t>(v)];
    // Depth-1 nodes need this case: the search below would look up their own character from the
    // root, find the node itself and link it to itself.
    if (n.depth <= 1) {
      n.fail = 0;
    } else {
      // Climbs the parent's fail chain until some node on it has an edge for n.ch. The nodes on
      // that chain are shallower than n, so their links are already final.
      std::int32_t f = nodes_[static_cast<std::size_t>(n.parent)].fail;
      while (true) {
        std::int32_t next = child(f, n.ch);
        if (next >= 0) {
          n.fail = next;
          break;
        }
        if (f == 0) {
          n.fail = 0;
          break;
        }
        f = nodes_[static_cast<std::size_t>(f)].fail;
      }
    }
    if (v != 0) {
      // The fail node is finished too, so one look at it is enough. With "acme", "me" and "cme s",
      // the node for "acme" fails to "cme", where no key ends, and so takes over its output, "me".
      const Node& f = nodes_[static_cast<std::size_t>(n.fail)];
      n.output = f.key >= 0 ? n.fail : f.output;
    }
  }
}

std::int32_t ValueMatcher::child(std::int32_t node, char32_t ch) const {
  if (node == 0 && ch < 0x80) return root_ascii_[ch];
  std::uint64_t edge = edge_of(node, ch);
  std::size_t mask = slots_.size() - 1;
  // Linear probing ends at an empty slot, which exists because add_edge keeps the table at most
  // half full.
  for (std::size_t i = (edge * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.edge == edge) return s.child;
    if (s.edge == kNoEdge) return -1;
  }
}

// Does not check for an existing edge: the caller must have got -1 from child for the same pair.
void ValueMatcher::add_edge(std::int32_t node, char32_t ch, std::int32_t target) {
  if (node == 0 && ch < 0x80) {
    root_ascii_[ch] = target;
    return;
  }
  // Must come before the slot is computed, since growing changes both shift_ and the mask.
  if ((edges_ + 1) * 2 > slots_.size()) grow();
  std::uint64_t edge = edge_of(node, ch);
  std::size_t mask = slots_.size() - 1;
  std::size_t i = (edge * 0x9E3779B97F4A7C15ull) >> shift_;
  while (slots_[i].edge != kNoEdge) i = (i + 1) & mask;
  slots_[i] = Slot{edge, target};
  ++edges_;
}

// Doubling the table takes one more hash bit into the index, so the entries are placed anew
// instead of copied across.
void ValueMatcher::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{kNoEdge, -1});
  --shift_;
  std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.edge == kNoEdge) continue;
    std::size_t i = (s.edge * 0x9E3779B97F4A7C15ull) >> shift_;
    while (slots_[i].edge != kNoEdge) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

ValueMatcher::Occurrences ValueMatcher::find(const PreparedText& text) const {
  // Hits as (key, start) in order of their end, then grouped by key with a counting sort; within
  // a key the order of ends is the order of starts.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;
  std::int32_t state = 0;
  for (std::size_t i = 0; i < text.keys.size(); ++i) {
    char32_t ch = text.keys[i];
    // Falls back along fail links until ch can be followed or the root is reached. The state then
    // stands for the longest suffix of the text read so far that begins some key.
    while (true) {
      std::int32_t next = child(state, ch);
      if (next >= 0) {
        state = next;
        break;
      }
      if (state == 0) break;
      state = nodes_[static_cast<std::size_t>(state)].fail;
    }
    const Node& at = nodes_[static_cast<std::size_t>(state)];
    // Reports the keys ending at i, longest first. For "aa", "a" and "aaa" in "aaaa", i = 2 gives
    // "aaa" at 3 - 3 = 0, "aa" at 1 and "a" at 2.
    for (std::int32_t t = at.key >= 0 ? state : at.output; t >= 0;
         t = nodes_[static_cast<std::size_t>(t)].output) {
      const Node& hit = nodes_[static_cast<std::size_t>(t)];
      hits.emplace_back(static_cast<std::uint32_t>(hit.key), static_cast<std::uint32_t>(i + 1 - hit.depth));
    }
  }
  Occurrences found;
  // The result points into this matcher, which must outlive it and stay in place.
  found.value_key_ = &value_key_;
  found.first_.assign(key_length_.size() + 1, 0);
  for (const auto& h : hits) ++found.first_[h.first + 1];
  for (std::size_t k = 1; k < found.first_.size(); ++k) found.first_[k] += found.first_[k - 1];
  found.starts_.resize(hits.size());
  // A copy serves as the write positions, because starts() still needs first_ unchanged as the
  // bounds of each key's range.
  std::vector<std::uint32_t> fill(found.first_.begin(), found.first_.end() - 1);
  for (const auto& h : hits) found.starts_[fill[h.first]++] = h.second;
  return found;
}

}  // namespace vokmar::core::privacy
