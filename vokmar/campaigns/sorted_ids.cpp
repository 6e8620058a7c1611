#include "vokmar/campaigns/sorted_ids.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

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

}  // namespace

SortedIds::SortedIds(const TextList& list, std::vector<std::uint32_t>* numbers) {
  if (list.size() >= NONE) throw std::length_error("too many texts for one id set");
  const auto count = static_cast<std::uint32_t>(list.size());
  if (numbers) numbers->assign(count, 0);

  bool in_order = true;
  for (std::uint32_t i = 1; i < count && in_order; ++i) in_order = !(list.text(i) < list.text(i - 1));
  std::vector<std::uint32_t> order;
  if (!in_order) {
    std::vector<std::uint64_t> keys(count);
    order.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      keys[i] = prefix_key(list.text(i));
      order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (keys[a] != keys[b]) return keys[a] < keys[b];
      return list.text(a) < list.text(b);
    });
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t i = in_order ? k : order[k];
    const std::string_view t = list.text(i);
    if (list_.empty() || list_.text(list_.size() - 1) != t) list_.add(t);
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
