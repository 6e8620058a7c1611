#include "vokmar/http/json_body.h"

#include "vokmar/core/text/json_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "vokmar/http/http_error.h"

namespace vokmar::http {
namespace {

std::string summary_of(const std::vector<ValidationIssue>& issues) {
  std::string s = std::to_string(issues.size()) + " validation error(s)";
  for (const auto& i : issues) {
    s += "; ";
    for (std::size_t k = 0; k < i.loc.size(); ++k) {
      if (k) s += '.';
      if (i.loc[k].is_string())
        s += std::string(i.loc[k].as_string());
      else
        s += core::text::json::dumps_compact_utf8(i.loc[k]);
    }
    s += ": " + i.msg;
  }
  return s;
}

bool is_json_media_type(std::string_view content_type) {
  std::string media(content_type.substr(0, content_type.find(';')));
  while (!media.empty() && std::isspace(static_cast<unsigned char>(media.back()))) media.pop_back();
  std::size_t start = 0;
  while (start < media.size() && std::isspace(static_cast<unsigned char>(media[start]))) ++start;
  media = media.substr(start);
  std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return std::tolower(c); });
  if (media == "application/json") return true;
  auto slash = media.find('/');
  return slash != std::string::npos && media.size() > 5 && media.ends_with("+json");
}

constexpr std::size_t ECHO_TEXT_CHARS = 200;
constexpr std::size_t ECHO_MEMBERS = 10;
constexpr int ECHO_DEPTH = 3;

// The first `n` code points of UTF-8 text (a cut never splits a character).
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

boost::json::value bounded(const boost::json::value& v, int depth) {
  switch (v.kind()) {
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      std::string_view cut = first_chars(s, ECHO_TEXT_CHARS);
      if (cut.size() == s.size()) return v;
      return boost::json::string(std::string(cut) + "...");
    }
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      boost::json::array out;
      if (depth >= ECHO_DEPTH) return out;
      for (std::size_t i = 0; i < a.size() && i < ECHO_MEMBERS; ++i) out.push_back(bounded(a[i], depth + 1));
      return out;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      boost::json::object out;
      if (depth >= ECHO_DEPTH) return out;
      std::size_t n = 0;
      for (const auto& kv : o) {
        if (n++ == ECHO_MEMBERS) break;
        out.emplace(first_chars(kv.key(), ECHO_TEXT_CHARS), bounded(kv.value(), depth + 1));
      }
      return out;
    }
    default:
      return v;
  }
}

// The path below `loc` of the first number (in document order) that the parser turned into an
// infinity: a literal beyond the range of a double (1e400, or an integer of a few hundred digits).
bool find_infinite(const boost::json::value& v, boost::json::array& loc) {
  switch (v.kind()) {
    case boost::json::kind::double_:
      return !std::isfinite(v.get_double());
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      for (std::size_t i = 0; i < a.size(); ++i) {
        loc.emplace_back(static_cast<std::int64_t>(i));
        if (find_infinite(a[i], loc)) return true;
        loc.pop_back();
      }
      return false;
    }
    case boost::json::kind::object:
      for (const auto& kv : v.get_object()) {
        loc.emplace_back(kv.key());
        if (find_infinite(kv.value(), loc)) return true;
        loc.pop_back();
      }
      return false;
    default:
      return false;
  }
}

// The text of the first number literal of a well-formed JSON text that parses to an infinity
// (each literal is parsed alone by the same parser); empty when there is none.
std::string_view first_infinite_literal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {  // skip a string, escapes included
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = i;
      while (i < text.size() && std::string_view("0123456789+-.eE").find(text[i]) != std::string_view::npos) ++i;
      const std::string_view literal = text.substr(start, i - start);
      // Only a literal with an exponent or of more than 308 digits can pass the largest double.
      if (literal.size() <= 308 && literal.find_first_of("eE") == std::string_view::npos) continue;
      boost::system::error_code ec;
      const boost::json::value v = boost::json::parse(literal, ec);
      if (!ec && v.is_double() && !std::isfinite(v.get_double())) return literal;
    } else {
      ++i;
    }
  }
  return {};
}

}  // namespace

boost::json::value bounded_input(const boost::json::value& v) { return bounded(v, 0); }

RequestValidationError::RequestValidationError(std::vector<ValidationIssue> issues)
    : core::ValueError(summary_of(issues)), issues_(std::move(issues)) {
  for (auto& i : issues_) i.input = bounded_input(i.input);
}

boost::json::array RequestValidationError::detail() const {
  boost::json::array out;
  for (const auto& i : issues_) {
    out.push_back(boost::json::object{{"type", i.type}, {"loc", i.loc}, {"msg", i.msg}, {"input", i.input}});
  }
  return out;
}

void invalid_field(std::string_view field, std::string_view msg, const boost::json::value& input) {
  throw RequestValidationError(
      {{"value_error", {"body", boost::json::string(field)}, std::string(msg), bounded_input(input)}});
}

boost::json::value parse_json_body(std::string_view text, std::string_view content_type) {
  if (!content_type.empty() && !is_json_media_type(content_type)) {
    throw RequestValidationError({{"model_attributes_type",
                                   {"body"},
                                   "Input should be a JSON object (Content-Type application/json)",
                                   boost::json::string(text.substr(0, 200))}});
  }
  if (text.size() > JSON_BODY_LIMIT) throw HttpError(413, JSON_BODY_TOO_LARGE_DETAIL);
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw RequestValidationError({{"missing", {"body"}, "Field required", nullptr}});
  }
  boost::system::error_code ec;
  boost::json::parse_options opts;  // strict: no comments, no trailing commas, no NaN
  opts.max_depth = JSON_BODY_MAX_DEPTH;
  boost::json::stream_parser parser({}, opts);
  parser.write(text.data(), text.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) {
    throw RequestValidationError({{"json_invalid", {"body"}, "JSON decode error", boost::json::object{}}});
  }
  boost::json::value body = parser.release();
  // No answer can carry an infinity (the JSON writer refuses it): such a number is refused here,
  // echoed as the text it was sent as.
  boost::json::array loc{"body"};
  if (find_infinite(body, loc)) {
    const std::string_view literal = first_infinite_literal(text);
    throw RequestValidationError({{"finite_number", std::move(loc), "Input should be a finite number",
                                   boost::json::string(literal.empty() ? std::string_view("inf") : literal)}});
  }
  return body;
}

}  // namespace vokmar::http
