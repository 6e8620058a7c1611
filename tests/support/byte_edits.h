#pragma once
// Small random edits of a text, for tests that check two readers agree on inputs near real ones.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vokmar::testing {

// A repeatable stream of edits: each call gives `raw` cut to `max_size` bytes with one to three
// bytes inserted, erased or replaced, the new bytes taken from `bytes`.
class ByteEdits {
 public:
  explicit ByteEdits(std::string_view bytes, std::uint32_t seed = 12345) : bytes_(bytes), seed_(seed) {}

  std::uint32_t next() {
    seed_ = seed_ * 1103515245u + 12345u;
    return seed_ >> 8;
  }

  std::string edit(std::string raw, std::size_t max_size = 2000) {
    if (raw.size() > max_size) raw.resize(max_size);
    for (int edits = 1 + static_cast<int>(next() % 3); edits > 0; --edits) {
      const std::size_t at = raw.empty() ? 0 : next() % raw.size();
      const char c = bytes_[next() % bytes_.size()];
      switch (next() % 3) {
        case 0: raw.insert(raw.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 1: if (!raw.empty()) raw.erase(at, 1); break;
        default: if (!raw.empty()) raw[at] = c;
      }
    }
    return raw;
  }

 private:
  std::string bytes_;
  std::uint32_t seed_;
};

}  // namespace vokmar::testing
