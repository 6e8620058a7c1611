#include "vokmar/campaigns/sorted_ids.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vokmar::campaigns {

namespace {

// The first eight bytes as a big-endian number, short texts padded with zeros: a smaller key
// means a smaller text, an equal key settles nothing.
std::uint64_t prefix_key(std::string_view text) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, text.data(), std::min<std::size_t>(8, text.size()));
  std::uint64_t key = 0;
  for (unsigned char b : bytes) key = (key << 8) | b;
  return key;
}

struct Entry {
  std::uint64_t key;
  std::uint32_t i;
};

// Sorts by key, a byte at a time from the lowest (stable, linear in the entries); a byte that is
// the same in every key costs no pass. Small lists take the comparison sort.
void sort_by_key(std::vector<Entry>& entries) {
  if (entries.size() < 512) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return;
  }
  std::vector<std::array<std::uint32_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (const Entry& e : entries)
    for (int b = 0; b < 8; ++b) ++counts[static_cast<std::size_t>(b)][(e.key >> (8 * b)) & 0xFF];
  std::vector<Entry> other(entries.size());
  for (int b = 0; b < 8; ++b) {
    auto& c = counts[static_cast<std::size_t>(b)];
    if (std::find(c.begin(), c.end(), static_cast<std::uint32_t>(entries.size())) != c.end()) continue;
    std::uint32_t sum = 0;
    for (auto& n : c) sum += std::exchange(n, sum);
    for (const Entry& e : entries) other[c[(e.key >> (8 * b)) & 0xFF]++] = e;
    entries.swap(other);
  }
}

}  // namespace

SortedIds::SortedIds(TextList list, std::vector<std::uint32_t>* numbers) {
  if (list.size() >= NONE) throw std::length_error("too many texts for one id set");
  const auto count = static_cast<std::uint32_t>(list.size());
  if (numbers) numbers->assign(count, 0);

  // A list already in order without repeats is kept as it is.
  bool in_order = true, distinct = true;
  for (std::uint32_t i = 1; i < count && in_order; ++i) {
    const int c = list.text(i).compare(list.text(i - 1));
    in_order = c >= 0;
    distinct = distinct && c != 0;
  }
  if (in_order && distinct) {
    if (numbers)
      for (std::uint32_t i = 0; i < count; ++i) (*numbers)[i] = i;
    list_ = std::move(list);
    return;
  }
  // Sorted by the prefixes first; only the texts of a run of equal prefixes are compared.
  std::vector<Entry> order(count);
  for (std::uint32_t i = 0; i < count; ++i) order[i] = Entry{prefix_key(list.text(i)), i};
  if (!in_order) {
    sort_by_key(order);
    for (std::size_t begin = 0; begin < order.size();) {
      std::size_t end = begin + 1;
      while (end < order.size() && order[end].key == order[begin].key) ++end;
      if (end - begin > 1)
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(begin), order.begin() + static_cast<std::ptrdiff_t>(end),
                  [&](const Entry& a, const Entry& b) { return list.text(a.i) < list.text(b.i); });
      begin = end;
    }
  }
  list_.reserve(count, list.bytes());
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t i = order[k].i;
    const std::string_view t = list.text(i);
    // Texts with different prefixes differ.
    if (k == 0 || order[k - 1].key != order[k].key || list_.text(list_.size() - 1) != t) list_.add(t);
    if (numbers) (*numbers)[i] = static_cast<std::uint32_t>(list_.size() - 1);
  }
}

std::uint32_t SortedIds::find(std::string_view text) const {
  std::size_t lo = 0, hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (list_.text(mid) < text) lo = mid + 1;
    else hi = mid;
  }
  return lo < size() && list_.text(lo) == text ? static_cast<std::uint32_t>(lo) : NONE;
}

std::vector<std::string> SortedIds::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::uint32_t n = 0; n < size(); ++n) out.emplace_back(text(n));
  return out;
}

}  // namespace vokmar::campaigns
