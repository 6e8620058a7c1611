#pragma once
// Failures of the model client.
//
// - The API family (`APIError`): the service answered with an error status (`APIStatusError`,
//   `RateLimitError` for 429), or could not be reached (`APIConnectionError`) or did not answer in
//   time (`APITimeoutError`). Each remembers the route of the call, so the operator-facing text
//   can tell a gateway problem from a problem with the operator's own provider.
// - `LLMTransientError`: a retryable failure outside that family: an answer without usable
//   choices whose error code is transient, or a session renewal that failed for a transient
//   reason.
// - `LLMResponseError`: an answer that cannot be used and will not get better by retrying.
//
// No text of these errors holds a prompt or a reply of the model.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vokmar/core/errors.h"

namespace vokmar::core::llm {

// The two ways to the model: the maker's gateway (session token) or a provider's endpoint with
// the operator's own key.
enum class LLMRoute { gateway, direct };

std::string_view route_name(LLMRoute route) noexcept;

class APIError : public Error {
 public:
  APIError(std::string message, LLMRoute route) : Error(std::move(message)), route_(route) {}
  const char* type_name() const noexcept override { return "APIError"; }
  LLMRoute route() const noexcept { return route_; }

 private:
  LLMRoute route_;
};

// The endpoint could not be reached (refused connection, name resolution, TLS, broken answer).
class APIConnectionError : public APIError {
 public:
  using APIError::APIError;
  const char* type_name() const noexcept override { return "APIConnectionError"; }
};

// The call did not finish within the client's time limit.
class APITimeoutError : public APIError {
 public:
  using APIError::APIError;
  const char* type_name() const noexcept override { return "APITimeoutError"; }
};

// The address of the service may not carry the credentials (neither https nor a loopback host).
// Nothing was sent.
class InsecureEndpointError : public APIError {
 public:
  using APIError::APIError;
  const char* type_name() const noexcept override { return "InsecureEndpointError"; }
};

// The service answered with a status outside 200-299. Carries the whole answer; the text is
// "Error code: <status>" followed by the service's own short error message when it gave one.
class APIStatusError : public APIError {
 public:
  APIStatusError(LLMRoute route, long status, std::string body,
                 std::optional<std::string> retry_after_header = std::nullopt);
  const char* type_name() const noexcept override { return "APIStatusError"; }
  long status() const noexcept { return status_; }
  // The answer's body, unchanged (JSON from the services that follow the protocol).
  const std::string& body() const noexcept { return body_; }
  // The answer's Retry-After header, when it had one.
  const std::optional<std::string>& retry_after_header() const noexcept { return retry_after_header_; }

 private:
  long status_;
  std::string body_;
  std::optional<std::string> retry_after_header_;
};

// The service answered 429.
class RateLimitError : public APIStatusError {
 public:
  using APIStatusError::APIStatusError;
  const char* type_name() const noexcept override { return "RateLimitError"; }
  // The announced wait in whole seconds: the Retry-After header when it is decimal digits only,
  // else `error.metadata.retry_after_seconds` of the JSON body (a number or a numeric text,
  // rounded up); none when neither is usable.
  std::optional<std::int64_t> retry_after_seconds() const;
};

// The status error of the right type for an answer (RateLimitError for 429).
[[noreturn]] void throw_status_error(LLMRoute route, long status, std::string body,
                                     std::optional<std::string> retry_after_header);

// Retryable failure of the model service.
VOKMAR_DECLARE_ERROR(LLMTransientError, Error);
// An answer that cannot be used (no usable choices with a code that is not transient, a choice
// without a message, a body that is not a completion).
VOKMAR_DECLARE_ERROR(LLMResponseError, Error);

}  // namespace vokmar::core::llm
