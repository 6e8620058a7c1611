#include "vokmar/http/http_error.h"

#include <boost/json/serialize.hpp>

namespace vokmar::http {
namespace {

std::string message_of(const boost::json::value& detail) {
  if (detail.is_string()) return std::string(detail.as_string());
  return boost::json::serialize(detail);
}

}  // namespace

HttpError::HttpError(unsigned status, boost::json::value detail)
    : core::Error(message_of(detail)), status_(status), detail_(std::move(detail)) {}

}  // namespace vokmar::http
