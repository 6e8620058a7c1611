#include "vokmar/http/json_body.h"

#include "vokmar/core/json_text.h"

#include <algorithm>
#include <cctype>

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
        s += core::json::dumps_compact_utf8(i.loc[k]);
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

}  // namespace

RequestValidationError::RequestValidationError(std::vector<ValidationIssue> issues)
    : core::ValueError(summary_of(issues)), issues_(std::move(issues)) {}

boost::json::array RequestValidationError::detail() const {
  boost::json::array out;
  for (const auto& i : issues_) {
    out.push_back(boost::json::object{{"type", i.type}, {"loc", i.loc}, {"msg", i.msg}, {"input", i.input}});
  }
  return out;
}

void invalid_field(std::string_view field, std::string_view msg, const boost::json::value& input) {
  throw RequestValidationError(
      {{"value_error", {"body", boost::json::string(field)}, std::string(msg), input}});
}

boost::json::value parse_json_body(std::string_view text, std::string_view content_type) {
  if (!content_type.empty() && !is_json_media_type(content_type)) {
    throw RequestValidationError({{"model_attributes_type",
                                   {"body"},
                                   "Input should be a JSON object (Content-Type application/json)",
                                   boost::json::string(text.substr(0, 200))}});
  }
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw RequestValidationError({{"missing", {"body"}, "Field required", nullptr}});
  }
  boost::system::error_code ec;
  boost::json::parse_options opts;  // strict: no comments, no trailing commas, no NaN
  boost::json::stream_parser parser({}, opts);
  parser.write(text.data(), text.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) {
    throw RequestValidationError({{"json_invalid", {"body"}, "JSON decode error", boost::json::object{}}});
  }
  return parser.release();
}

}  // namespace vokmar::http
