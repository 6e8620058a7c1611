#pragma once
// The distinct texts of a large read in byte order (as SQLite's BINARY collation orders them),
// numbered 0, 1, 2 ... in that order. A table read through an index in the same order is matched
// against them by walking both side by side, without hashing a single id.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::campaigns {

// Texts kept end to end in the order added, repeats included.
class TextList {
 public:
  void add(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(bytes_.size());
  }
  void reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
  }
  std::size_t size() const { return ends_.size(); }
  std::size_t bytes() const { return bytes_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view text(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

class SortedIds {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  SortedIds() = default;
  // The distinct texts of `list`; `numbers`, when given, receives the number of each text of the
  // list in list order. A list already in order (as an ORDER BY gives it) is not sorted again, and
  // kept as it is when it holds no repeats.
  explicit SortedIds(TextList list, std::vector<std::uint32_t>* numbers = nullptr);

  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  std::string_view text(std::uint32_t n) const { return list_.text(n); }
  // The number of `text`, or NONE.
  std::uint32_t find(std::string_view text) const;
  // Every text, in order.
  std::vector<std::string> texts() const;

 private:
  TextList list_;
};

// Walks rows whose key column comes in ascending order alongside the ids: `match(key)` gives the
// number of the key, or NONE. Keys may repeat.
class SortedWalk {
 public:
  explicit SortedWalk(const SortedIds& ids) : ids_(ids) {}
  std::uint32_t match(std::string_view key) {
    while (next_ < ids_.size() && ids_.text(next_) < key) ++next_;
    return next_ < ids_.size() && ids_.text(next_) == key ? next_ : SortedIds::NONE;
  }

 private:
  const SortedIds& ids_;
  std::uint32_t next_ = 0;
};

}  // namespace vokmar::campaigns
