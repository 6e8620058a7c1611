#pragma once
// Reading a drafting model's reply: the first JSON object in it (reasoning blocks removed, the
// first fenced block preferred), a content-free code for a reply that would not parse, the
// subject and body of a parsed reply, and the version of the generation prompt.
//
// Every function here takes any text (invalid UTF-8 included) and never throws. The reading takes
// time linear in the reply, even for replies built to defeat it (thousands of unclosed reasoning
// tags, an unclosed fence followed by a long run of blanks).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vokmar::core::drafts::generation {

// One complete reasoning block (case-insensitive, "." matching line breaks). An opening tag
// without a closing tag after it is not a block.
inline constexpr std::string_view THINK_TAG_PATTERN =
    R"(<(?:think(?:ing)?|reasoning|reflection)\b[^>]*>.*?</(?:think(?:ing)?|reasoning|reflection)\s*>)";
// One fenced block, "." matching line breaks, case-sensitive; group 1 is its content.
inline constexpr std::string_view MD_FENCE_PATTERN = "```(?:json|JSON)?\\s*\\n?(.*?)\\n?```";

// The text with every reasoning block removed (leftmost first, as a regular-expression
// substitution does). A block the pattern engine gives up on stays in the text.
std::string remove_reasoning_blocks(std::string_view text);

// The content of the first fenced block, or none when the text holds no complete fenced block.
std::optional<std::string_view> first_fenced_block(std::string_view text);

// The text of the first balanced JSON object of a reply, from its "{" to the matching "}", or
// none. Reasoning blocks are removed first; when a fenced block remains, only the first one's
// content is scanned. The scan counts braces outside strings; a backslash makes the next
// character count for nothing, inside strings and out. The object itself is not validated.
std::optional<std::string> extract_json_object(std::string_view text);

// The structural code of a reply that failed to parse; never any part of the reply:
// "empty", or "fence" / "brace" / "markup" / "prose" by how the stripped reply starts, followed by
// "+no_open_brace" when it holds no "{" or "+unterminated" when no object closes.
std::string raw_shape(std::string_view text);

// The version of a prompt text: its first line with every "# version: " removed, stripped.
std::string prompt_version(std::string_view prompt_text);

// A reply that gave a JSON object: its "subject" and "body", each as text (a member that is not
// a string in Python's text form, py_str) and stripped; a missing member gives empty text.
struct DraftReply {
  std::string subject;
  std::string body;
  bool operator==(const DraftReply&) const = default;
};

// A reply that did not: what the log event of the failure carries.
struct ReplyParseFailure {
  std::string error_type;   // "malformed_json" or "not_an_object"
  std::string error;        // the parser's description
  std::size_t raw_len = 0;  // length of the reply in code points
  std::string raw_shape;    // raw_shape() of the reply
};

// The object of extract_json_object(), or the whole reply stripped when it finds none, parsed as
// strict JSON.
std::variant<DraftReply, ReplyParseFailure> parse_draft_reply(std::string_view raw);

}  // namespace vokmar::core::drafts::generation
