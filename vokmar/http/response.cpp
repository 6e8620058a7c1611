/*
 * Each factory starts from a default Response, sets its Content-Type and fills just one of the
 * three bodies; error goes through json, and json through text.
 */
#include "vokmar/http/response.h"

#include "vokmar/core/text/json_text.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace vokmar::http {

namespace beast = boost::beast;

Response Response::json(const boost::json::value& value, unsigned status) {
  // Serialized here, so the answer owns its bytes and no longer needs `value`.
  return text(core::text::json::dumps_compact_utf8(value), "application/json", status);
}

Response Response::error(unsigned status, const boost::json::value& detail) {
  return json(boost::json::object{{"detail", detail}}, status);
}

Response Response::text(std::string body, std::string_view content_type, unsigned status) {
  Response r;
  r.status = status;
  r.headers.set(beast::http::field::content_type, content_type);
  r.body = std::move(body);
  return r;
}

Response Response::from_file(FileBody file, std::string_view content_type, unsigned status) {
  Response r;
  r.status = status;
  r.headers.set(beast::http::field::content_type, content_type);
  // Holds just path and size: the file is opened when the answer is written, and a failure then
  // becomes a 500.
  r.file = std::move(file);
  return r;
}

Response Response::streaming(std::string_view content_type, StreamProducer producer) {
  Response r;
  // The status stays at its default, 200.
  r.headers.set(beast::http::field::content_type, content_type);
  r.stream = std::move(producer);
  return r;
}

}  // namespace vokmar::http
