/*
 * Gives each distinct text a number and finds it again through one of two hash tables, chosen by
 * whether pack accepts the text as a lower-case UUID. Both tables draw their numbers from append,
 * which stores the bytes in one shared buffer, so the numbering runs on across both kinds. Lookups
 * probe slot by slot until they meet the text or a free slot. That ends only because add grows a
 * table before it passes half full.
 */
#include "vokmar/campaigns/id_index.h"

#include <array>
#include <functional>
#include <stdexcept>

namespace vokmar::campaigns {

namespace {

// Value of a lower-case hexadecimal digit, or 16.
constexpr std::array<std::uint8_t, 256> HEX = [] {
  std::array<std::uint8_t, 256> t{};
  // 16 is the one bit no digit value uses, so pack can test for a bad character with a single
  // mask.
  t.fill(16);
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}();

}  // namespace

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal, and nothing else: two texts
// that pack to the same bytes are the same text.
bool IdIndex::pack(std::string_view text, Uuid& out) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  std::uint64_t words[2] = {0, 0};
  int digits = 0;
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    // The cast matters for bytes from 0x80 up, which would be negative indexes where char is
    // signed.
    const std::uint8_t v = HEX[static_cast<unsigned char>(text[i])];
    bad |= v & 16;
    // The first 16 digits, the first three groups, fill words[0]; the last two groups fill
    // words[1].
    words[digits / 16] = (words[digits / 16] << 4) | (v & 15);
    ++digits;
  }
  if (bad) return false;
  out = Uuid{words[0], words[1]};
  return true;
}

std::size_t IdIndex::hash_of(const Uuid& u) {
  return static_cast<std::size_t>((u.high ^ (u.low * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL >> 17);
}

std::string_view IdIndex::text(std::uint32_t n) const {
  // The view returned points into bytes_, so a later add that makes the buffer reallocate leaves
  // it dangling.
  const std::size_t begin = n == 0 ? 0 : ends_[n - 1];
  return std::string_view(bytes_).substr(begin, ends_[n] - begin);
}

std::vector<std::string> IdIndex::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::uint32_t n = 0; n < size(); ++n) out.emplace_back(text(n));
  return out;
}

std::size_t IdIndex::uuid_slot(const Uuid& key) const {
  // Table sizes start at 64 and double, so size - 1 works as a mask. The table must not be empty.
  const std::size_t mask = uuids_.size() - 1;
  for (std::size_t i = hash_of(key) & mask;; i = (i + 1) & mask)
    if (uuids_[i].number == NONE || uuids_[i].key == key) return i;
}

std::size_t IdIndex::text_slot(std::string_view text, std::size_t hash) const {
  const std::size_t mask = others_.size() - 1;
  const auto check = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const TextSlot& slot = others_[i];
    if (slot.number == NONE ||
        (slot.check == check && std::string_view(bytes_).substr(slot.begin, slot.length) == text))
      return i;
  }
}

std::uint32_t IdIndex::find(std::string_view text) const {
  Uuid key;
  // A probe that ends on a free slot yields that slot's number, which is NONE.
  if (pack(text, key)) return uuids_.empty() ? NONE : uuids_[uuid_slot(key)].number;
  if (others_.empty()) return NONE;
  return others_[text_slot(text, std::hash<std::string_view>{}(text))].number;
}

std::uint32_t IdIndex::append(std::string_view text) {
  const auto n = static_cast<std::uint32_t>(size());
  // Checked before anything is stored, so a throw leaves the index unchanged. The limit also lets
  // TextSlot keep offsets in 32 bits.
  if (bytes_.size() + text.size() > UINT32_MAX || n == NONE) throw std::length_error("too many texts for one index");
  bytes_.append(text);
  ends_.push_back(bytes_.size());
  return n;
}

void IdIndex::grow_uuids() {
  std::vector<UuidSlot> old(uuids_.empty() ? 64 : uuids_.size() * 2);
  old.swap(uuids_);
  for (const auto& slot : old)
    if (slot.number != NONE) uuids_[uuid_slot(slot.key)] = slot;
}

void IdIndex::grow_texts() {
  others_.assign(others_.empty() ? 64 : others_.size() * 2, TextSlot{});
  // Slots hold only half of each hash, so the hashes are computed again from the stored texts.
  for (const std::uint32_t n : other_numbers_) {
    const std::string_view t = text(n);
    const std::size_t hash = std::hash<std::string_view>{}(t);
    const std::size_t begin = n == 0 ? 0 : ends_[n - 1];
    others_[text_slot(t, hash)] = TextSlot{n, static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(begin),
                                           static_cast<std::uint32_t>(t.size())};
  }
}

std::uint32_t IdIndex::add(std::string_view text) {
  Uuid key;
  if (pack(text, key)) {
    // Growing comes before the slot is taken, since it would invalidate the reference. With 64
    // slots the 33rd id triggers it: 33 * 2 = 66 > 64.
    if ((uuid_count_ + 1) * 2 > uuids_.size()) grow_uuids();
    UuidSlot& slot = uuids_[uuid_slot(key)];
    if (slot.number != NONE) return slot.number;
    slot = UuidSlot{key, append(text)};
    ++uuid_count_;
    return slot.number;
  }
  if ((other_numbers_.size() + 1) * 2 > others_.size()) grow_texts();
  const std::size_t hash = std::hash<std::string_view>{}(text);
  TextSlot& slot = others_[text_slot(text, hash)];
  if (slot.number != NONE) return slot.number;
  // Read before append, which moves the end of the buffer past the new text.
  const std::size_t begin = bytes_.size();
  const std::uint32_t n = append(text);
  slot = TextSlot{n, static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(begin),
                  static_cast<std::uint32_t>(text.size())};
  other_numbers_.push_back(n);
  return n;
}

}  // namespace vokmar::campaigns
