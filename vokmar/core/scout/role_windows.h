#pragma once
// The page text in which the role of one address found on a page is looked for.
//
// - The text around the address: at most `_ROLE_WINDOW` code points of raw page on either side of
//   the address's position, and never past the neighbouring addresses of the page. The text
//   between two neighbouring addresses is shared at the edge of the block that holds the first
//   one (where the markup closes the most elements opened before it: the end of its card, table
//   row, list item or paragraph), or at the first line break there: what comes before belongs to
//   the first address, the rest to the second, so the next card's role never reaches the
//   previous card's address, nor the previous card's the next one's. Its edges
//   never cut a tag (a tag cut at an edge is left out, not kept as text), and the page's
//   application/ld+json blocks are left out: an address written inside one has no such text (its
//   role comes from the structured data).
// - The label of a mailbox that is no person's: the text of its own link (or the address itself
//   when written as text) and the words just before it on its line, within the same bounds. A
//   line ends at a line break and at the tags that end a block of text (paragraphs, list items,
//   table cells and rows, headings, divisions and the like), so the line of a person printed
//   beside the mailbox is never read for it.
//
// Pure; one object per page, which must outlive it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::core::scout {

class RoleWindows {
 public:
  explicit RoleWindows(std::string_view html);

  // One address occurrence of the page: [start, end) of the raw page, and the address in its
  // normal form. Every occurrence is added before `finish`.
  void add_address(std::size_t start, std::size_t end, std::string_view address);
  void finish();

  // The tag-free text around the address `address` found at `position` ("" inside a JSON-LD block).
  std::string around(std::size_t position, std::string_view address) const;
  // The tag-free label of the address `address` found at `position`.
  std::string label(std::size_t position, std::string_view address) const;

 private:
  struct Span {
    std::size_t start = 0;
    std::size_t end = 0;  // one past the last byte
  };
  struct Occurrence {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string address;
  };

  // [from, to): the raw bounds of the text around `position`, tags at the edges left out.
  Span bounds(std::size_t position, std::string_view address) const;
  // The tag holding `at` (start < at < end), or none.
  const Span* tag_holding(std::size_t at) const;
  const Span* block_holding(std::size_t at) const;
  // strip_tags of [from, to) without the JSON-LD blocks in it.
  std::string text_of(std::size_t from, std::size_t to) const;
  bool ends_line(const Span& tag) const;
  // Where the text between an address ending at `after` and the next starting at `before` is
  // shared.
  std::size_t shared_at(std::size_t after, std::size_t before) const;

  std::string_view html_;
  std::vector<Span> tags_;    // as strip_tags reads them, in order
  std::vector<Span> blocks_;  // JSON-LD block contents, in order
  std::vector<Occurrence> occurrences_;
  // For each occurrence (by start), the nearest one before / after it of another address; npos:
  // none.
  std::vector<std::size_t> previous_other_;
  std::vector<std::size_t> next_other_;
  // For each occurrence followed by one of another address, where the text between them is
  // shared; npos otherwise.
  std::vector<std::size_t> shared_after_;
};

}  // namespace vokmar::core::scout
