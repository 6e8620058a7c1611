#pragma once
// HTTP errors raised by route handlers and guards. The router turns each into a JSON answer
// {"detail": ...} with the error's status; the detail is usually an Italian text, sometimes a
// structured value (the list of problems of a request body).

#include <string>

#include <boost/json/value.hpp>

#include "vokmar/core/errors.h"

namespace vokmar::http {

class HttpError : public core::Error {
 public:
  HttpError(unsigned status, boost::json::value detail);
  HttpError(unsigned status, const std::string& detail) : HttpError(status, boost::json::value(detail)) {}
  HttpError(unsigned status, const char* detail) : HttpError(status, std::string(detail)) {}
  const char* type_name() const noexcept override { return "HttpError"; }

  unsigned status() const noexcept { return status_; }
  const boost::json::value& detail() const noexcept { return detail_; }

 private:
  unsigned status_;
  boost::json::value detail_;
};

// One subclass per status the system answers with; each takes the detail.
#define VOKMAR_DECLARE_HTTP_ERROR(Name, Status)                                        \
  class Name : public HttpError {                                                      \
   public:                                                                             \
    explicit Name(boost::json::value detail) : HttpError(Status, std::move(detail)) {} \
    explicit Name(const std::string& detail) : HttpError(Status, detail) {}            \
    explicit Name(const char* detail) : HttpError(Status, detail) {}                   \
    const char* type_name() const noexcept override { return #Name; }                  \
  }

VOKMAR_DECLARE_HTTP_ERROR(BadRequest, 400);
VOKMAR_DECLARE_HTTP_ERROR(Forbidden, 403);
VOKMAR_DECLARE_HTTP_ERROR(NotFound, 404);
VOKMAR_DECLARE_HTTP_ERROR(Conflict, 409);
VOKMAR_DECLARE_HTTP_ERROR(UnprocessableEntity, 422);
VOKMAR_DECLARE_HTTP_ERROR(Locked, 423);
VOKMAR_DECLARE_HTTP_ERROR(TooManyRequests, 429);
VOKMAR_DECLARE_HTTP_ERROR(BadGateway, 502);
VOKMAR_DECLARE_HTTP_ERROR(ServiceUnavailable, 503);

#undef VOKMAR_DECLARE_HTTP_ERROR

}  // namespace vokmar::http
