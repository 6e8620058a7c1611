#include "vokmar/core/drafts/reply.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/py_str.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::generation {
namespace {

// A reply is at most a few tens of kilobytes; each match below is one left-to-right pass, so
// these limits are only reached by replies far larger than any model writes.
constexpr text::regex::Limits REPLY_LIMITS{
    .match_limit = 5'000'000, .depth_limit = 10'000, .heap_limit_kib = 16 * 1024};

const text::regex::Regex& think_tag_re() {
  static const text::regex::Regex re(THINK_TAG_PATTERN, text::regex::kIgnoreCase | text::regex::kDotAll,
                                     REPLY_LIMITS);
  return re;
}

// Where a reasoning block may start: the opening tag's name and the word boundary after it.
const text::regex::Regex& think_open_re() {
  static const text::regex::Regex re(R"(<(?:think(?:ing)?|reasoning|reflection)\b)", text::regex::kIgnoreCase,
                                     REPLY_LIMITS);
  return re;
}

const text::regex::Regex& md_fence_re() {
  static const text::regex::Regex re(MD_FENCE_PATTERN, text::regex::kDotAll, REPLY_LIMITS);
  return re;
}

constexpr std::string_view FENCE = "```";

}  // namespace

// A substitution over the whole pattern would retry the lazy run to the end of the text from
// every opening tag, which is quadratic when no closing tag follows. It never needs to: a later
// opening tag ends no earlier than this one (both end at the first ">" after their name), so when
// no block starts at the leftmost opening tag, none starts after it either. Each opening tag is
// therefore tried once, and the first failure ends the walk.
std::string remove_reasoning_blocks(std::string_view text) {
  std::string out;
  std::size_t kept_from = 0;
  std::size_t pos = 0;
  try {
    while (pos < text.size()) {
      const auto open = think_open_re().search(text, pos);
      if (!open) break;
      const auto block = think_tag_re().match(text, open->start());
      if (!block) break;
      out.append(text.substr(kept_from, block->start() - kept_from));
      kept_from = block->end();
      pos = block->end();
    }
  } catch (const text::regex::RegexLimitError&) {
    // The engine gave up: what is left stays as it is.
  }
  out.append(text.substr(kept_from));
  return out;
}

// Only the first "```" can open the first block: a block opened later would be closed by a "```"
// that also closes this one (the label and blanks after an opening fence hold no backtick). So
// the pattern is tried once, and only when a closing "```" exists, which keeps its blank run from
// being retried against the rest of the text.
std::optional<std::string_view> first_fenced_block(std::string_view text) {
  const std::size_t open = text.find(FENCE);
  if (open == std::string_view::npos) return std::nullopt;
  if (text.find(FENCE, open + FENCE.size()) == std::string_view::npos) return std::nullopt;
  try {
    const auto m = md_fence_re().match(text, open);
    if (!m) return std::nullopt;
    return text.substr(m->start(1), m->end(1) - m->start(1));
  } catch (const text::regex::RegexLimitError&) {
    return std::nullopt;
  }
}

namespace {

// The first balanced object from the first "{" of `working`. The special characters are ASCII,
// which never occurs inside a multi-byte UTF-8 sequence, so the scan walks bytes.
std::optional<std::string> scan_object(std::string_view working) {
  const std::size_t first = working.find('{');
  if (first == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool in_string = false;
  bool escape = false;
  for (std::size_t i = first; i < working.size(); ++i) {
    const char c = working[i];
    if (escape) {
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (in_string) {
      continue;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return std::string(working.substr(first, i - first + 1));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> extract_json_object(std::string_view text) {
  // The patterns match code points: bytes that are not UTF-8 would never match "." and would
  // hide a reasoning block around them. Replies from the model client are valid UTF-8; anything
  // else is read as a decoder would, with U+FFFD for each bad sequence.
  const std::string cleaned = text::is_valid_utf8(text) ? remove_reasoning_blocks(text)
                                                        : remove_reasoning_blocks(text::to_valid_utf8(text));
  const auto fenced = first_fenced_block(cleaned);
  return scan_object(fenced ? *fenced : std::string_view(cleaned));
}

std::string raw_shape(std::string_view text) {
  const std::string_view stripped = text::strip(text);
  if (stripped.empty()) return "empty";
  std::string shape;
  if (stripped.starts_with(FENCE)) {
    shape = "fence";
  } else if (stripped.front() == '{') {
    shape = "brace";
  } else if (stripped.front() == '<') {
    shape = "markup";
  } else {
    shape = "prose";
  }
  if (stripped.find('{') == std::string_view::npos) {
    shape += "+no_open_brace";
  } else if (!extract_json_object(stripped)) {
    shape += "+unterminated";
  }
  return shape;
}

std::string prompt_version(std::string_view prompt_text) {
  std::string_view line = prompt_text.substr(0, prompt_text.find('\n'));
  constexpr std::string_view MARKER = "# version: ";
  std::string rest;
  for (std::size_t at = line.find(MARKER); at != std::string_view::npos; at = line.find(MARKER)) {
    rest.append(line.substr(0, at));
    line.remove_prefix(at + MARKER.size());
  }
  rest.append(line);
  return std::string(text::strip(rest));
}

std::variant<DraftReply, ReplyParseFailure> parse_draft_reply(std::string_view raw) {
  const auto found = extract_json_object(raw);
  const std::string json_str = found ? *found : std::string(text::strip(raw));

  boost::json::parse_options options;
  options.max_depth = text::json::kMaxDepth;
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(json_str, ec, {}, options);
  const auto failure = [&](std::string type, std::string error) {
    return ReplyParseFailure{std::move(type), std::move(error), text::length(raw), raw_shape(raw)};
  };
  if (ec) return failure("malformed_json", ec.message());
  if (!parsed.is_object())
    return failure("not_an_object", std::string("expected an object, got ") +
                                        std::string(boost::json::to_string(parsed.kind())));

  const boost::json::object& object = parsed.get_object();
  const auto member = [&](std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? std::string() : std::string(text::strip(text::py_str(it->value())));
  };
  return DraftReply{member("subject"), member("body")};
}

}  // namespace vokmar::core::drafts::generation
