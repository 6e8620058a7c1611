#pragma once
// What a route handler sees of a request: method, decoded path, path parameters, query, headers
// and the body (raw, or the typed record validated before the handler and its guards ran).

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "vokmar/core/errors.h"

namespace vokmar::http {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

using PathParams = std::vector<std::pair<std::string, std::string>>;
using QueryParams = std::vector<std::pair<std::string, std::string>>;

class RequestContext {
 public:
  // `path` is the percent-decoded path of the target, `query` its decoded parameters in order.
  RequestContext(HttpRequest request, std::string path, QueryParams query);

  const HttpRequest& raw() const { return request_; }
  boost::beast::http::verb verb() const { return request_.method(); }
  std::string_view method() const { return request_.method_string(); }
  std::string_view target() const { return request_.target(); }
  const std::string& path() const { return path_; }
  const std::string& body_text() const { return request_.body(); }

  // A header's value, or none when absent (names compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;

  // A parameter of the route's path pattern; throws core::LookupError for a name it lacks.
  const std::string& path_param(std::string_view name) const;
  const PathParams& path_params() const { return path_params_; }
  void set_path_params(PathParams params) { path_params_ = std::move(params); }

  // First value of a query parameter, or none.
  std::optional<std::string> query(std::string_view name) const;
  std::vector<std::string> query_all(std::string_view name) const;
  const QueryParams& query_params() const { return query_; }

  // The typed body of a route declared with one; validated before the guards and the handler.
  template <class T>
  const T& body() const {
    if (const T* b = std::any_cast<T>(&body_)) return *b;
    throw core::LookupError("the route declares no request body of this type");
  }
  void set_body(std::any body) { body_ = std::move(body); }

  // Values that one step of the request hands to the later ones (the caller read by the session
  // gate, for the guards), one per type; put() replaces the value of the same type.
  template <class T>
  void put(T value) {
    for (std::any& a : values_)
      if (T* v = std::any_cast<T>(&a)) {
        *v = std::move(value);
        return;
      }
    values_.emplace_back(std::move(value));
  }
  template <class T>
  const T* find() const {
    for (const std::any& a : values_)
      if (const T* v = std::any_cast<T>(&a)) return v;
    return nullptr;
  }

 private:
  HttpRequest request_;
  std::string path_;
  QueryParams query_;
  PathParams path_params_;
  std::any body_;
  std::vector<std::any> values_;
};

enum class TargetParse {
  ok,
  malformed,    // not a valid URL path
  unsafe_path,  // a path that canonical_path() refuses
};
// Splits a request target (origin form "/p?q", or absolute form) into its canonical path (see
// canonical_path.h) and its decoded query parameters.
TargetParse parse_request_target(std::string_view target, std::string& path, QueryParams& query);

}  // namespace vokmar::http
