/*
 * Splits a raw request target into path and query, and implements the lookups a handler makes on
 * the resulting context. Lookups scan small ordered lists of pairs, so repeated names are kept and
 * the first one wins unless all are asked for.
 */
#include "vokmar/http/request.h"

#include <boost/url.hpp>

#include "vokmar/http/canonical_path.h"

namespace vokmar::http {

RequestContext::RequestContext(HttpRequest request, std::string path, QueryParams query)
    : request_(std::move(request)), path_(std::move(path)), query_(std::move(query)) {}

std::optional<std::string_view> RequestContext::header(std::string_view name) const {
  auto it = request_.find(name);
  if (it == request_.end()) return std::nullopt;
  // The view points into the stored request, so it must not outlive this context.
  return it->value();
}

const std::string& RequestContext::path_param(std::string_view name) const {
  for (const auto& [k, v] : path_params_)
    if (k == name) return v;
  // A returned reference cannot express absence, hence the throw where query() returns none.
  throw core::LookupError("no path parameter " + std::string(name));
}

std::optional<std::string> RequestContext::query(std::string_view name) const {
  for (const auto& [k, v] : query_)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::string> RequestContext::query_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query_)
    if (k == name) out.push_back(v);
  return out;
}

TargetParse parse_request_target(std::string_view target, std::string& path, QueryParams& query) {
  // Holds no text of its own: it refers to the characters of target.
  boost::urls::url_view url;
  if (auto origin = boost::urls::parse_origin_form(target)) {
    url = *origin;
  } else if (auto absolute = boost::urls::parse_absolute_uri(target)) {
    url = *absolute;
  } else {
    return TargetParse::malformed;
  }
  std::optional<std::string> canonical = canonical_path(url.encoded_path());
  if (!canonical) {
    // Hands back the refused path still percent-encoded and leaves query as the caller passed it.
    // A malformed target changes neither output.
    path = url.encoded_path();
    return TargetParse::unsafe_path;
  }
  path = std::move(*canonical);
  // Clears earlier contents even when the target has no query, so a reused list holds no stale
  // parameters.
  query.clear();
  if (url.has_query()) {
    for (auto param : url.params()) query.emplace_back(param.key, param.value);
  }
  return TargetParse::ok;
}

}  // namespace vokmar::http
