#pragma once
// The page text in which the role of one address found on a page is looked for, read by the
// page's rendered lines (a line ends at a line break and at the tags that end a block of text:
// paragraphs, list items, table cells and rows, headings, divisions and the like; the source's
// own line ends are white space).
//
// - The text around the address: at most `_ROLE_WINDOW` code points of raw page on either side of
//   the address's position, and never past the neighbouring addresses of the page. The text
//   between two neighbouring addresses is shared:
//   - on one line: the first keeps the role printed right after it (after "(" up to its ")";
//     after ",", ":" or a dash up to the next person's name), and the phrase that ends in ":" or
//     touches the second's link is the second's label;
//   - over several lines: at the edge of the block that holds the first (where the markup closes
//     the most elements opened before it: the end of its card, table row, list item or
//     paragraph), or at the first line break there; later, where a line between them at that
//     level opens with a person's name (the next person's heading in a flat layout); never before
//     the end of the role printed right after the first, never after the start of the second's
//     line.
//   So the next card's role never reaches the previous card's address, nor the previous card's
//   the next one's. Its edges never cut a tag (a tag cut at an edge is left out, not kept as
//   text), and the page's application/ld+json blocks are left out: an address written inside one
//   has no such text (its role comes from the structured data).
// - The label of a mailbox that is no person's: the first cell of its table row when it stands in
//   a later cell, the words before it on its line, the text of its own link (or the address itself
//   when written as text) and the role printed right after it, within the same bounds; so the
//   line of a person printed beside the mailbox is never read for it.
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
  // Where the text between an address found at `first` and ending at `after` and the next
  // starting at `before` is shared.
  std::size_t shared_at(std::size_t first, std::size_t after, std::size_t before) const;
  // The first text byte in [at, limit) (tags, JSON-LD blocks and white space skipped); npos: none.
  std::size_t next_text(std::size_t at, std::size_t limit) const;
  // Whether a person's name (a known given name, then a capitalised word) starts at `at`.
  bool name_at(std::size_t at, std::size_t limit) const;
  // The end of the role printed right after an address, from `from`: after a "(" up to its ")",
  // after another mark up to the next name, within `limit`; `from` when no mark opens it.
  std::size_t tail_end(std::size_t from, std::size_t limit) const;
  // Past the own link of the address found at `position` (its closing tag, before `limit`), or
  // `from`.
  std::size_t after_own_link(std::size_t position, std::size_t from, std::size_t limit) const;
  // The text of the first cell of the table row whose later cell opens at `cell` (a "<td" or
  // "<th" tag start), from `from` on; "" when the cell is the row's first or in no row.
  std::string first_cell_before(std::size_t cell, std::size_t from) const;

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
