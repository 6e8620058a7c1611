#pragma once
// Numbers for the distinct texts of a large read (ids, categories, statuses): each text gets the
// next number, 0, 1, 2 ... in the order first added, and a text is found again by its bytes. The
// texts are kept end to end in one buffer, so a campaign's 100,000 ids cost no allocation each.
// The ids this system gives its rows (36-character lower-case UUID texts) are also kept as their
// 16 bytes beside their number, so that finding one reads a single slot of the table.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::campaigns {

class IdIndex {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // The number of `text`, given now when the text is new.
  std::uint32_t add(std::string_view text);
  // The number of `text`, or NONE.
  std::uint32_t find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text) != NONE; }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The text of number `n`.
  std::string_view text(std::uint32_t n) const;
  // Every text, in number order.
  std::vector<std::string> texts() const;

 private:
  struct Uuid {
    std::uint64_t high = 0, low = 0;
    bool operator==(const Uuid&) const = default;
  };
  // Open addressing tables, at most half full. A UUID slot holds the id's bytes; any other slot
  // holds the upper half of its text's hash, which settles most probes without reading the text,
  // and where the text lies in bytes_.
  struct UuidSlot {
    Uuid key;
    std::uint32_t number = NONE;
  };
  struct TextSlot {
    std::uint32_t number = NONE;
    std::uint32_t check = 0;
    std::uint32_t begin = 0;
    std::uint32_t length = 0;
  };

  static bool pack(std::string_view text, Uuid& out);
  static std::size_t hash_of(const Uuid& u);
  std::size_t uuid_slot(const Uuid& key) const;
  std::size_t text_slot(std::string_view text, std::size_t hash) const;
  std::uint32_t append(std::string_view text);
  void grow_uuids();
  void grow_texts();

  std::string bytes_;
  std::vector<std::size_t> ends_;  // end offset of each text in bytes_
  std::vector<UuidSlot> uuids_;
  std::size_t uuid_count_ = 0;
  std::vector<TextSlot> others_;
  std::vector<std::uint32_t> other_numbers_;  // numbers of the texts in others_, for growing it
};

}  // namespace vokmar::campaigns
