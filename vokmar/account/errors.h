#pragma once
// The account-session error family. Every failure of the session and of the account service is
// one of these types; callers tell them apart by type, never by message text.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vokmar/core/errors.h"

namespace vokmar::account {

// Base of every account-session and account-service error.
VOKMAR_DECLARE_ERROR(SessionError, core::Error);

// No session token is stored: the operator must log in.
VOKMAR_DECLARE_ERROR(NoSessionError, SessionError);
// The access token is invalid (malformed, bad signature or claims) or was rejected by the service.
VOKMAR_DECLARE_ERROR(InvalidSessionTokenError, SessionError);
// The session expired and its refresh failed: the operator must log in again.
VOKMAR_DECLARE_ERROR(SessionExpiredError, SessionError);
// A transient failure of the account service (server error, network, unexpected answer).
VOKMAR_DECLARE_ERROR(CloudBackendError, SessionError);
// The service refused the request with a 4xx status and an error code the client does not map.
VOKMAR_DECLARE_ERROR(UnexpectedClientError, CloudBackendError);
// The service rejected the request body.
VOKMAR_DECLARE_ERROR(BackendValidationError, SessionError);
VOKMAR_DECLARE_ERROR(InvalidCredentialsError, SessionError);
VOKMAR_DECLARE_ERROR(AccountSuspendedError, SessionError);
VOKMAR_DECLARE_ERROR(InvalidRefreshTokenError, SessionError);
VOKMAR_DECLARE_ERROR(ExpiredRefreshTokenError, SessionError);
VOKMAR_DECLARE_ERROR(RefreshReuseDetectedError, SessionError);
VOKMAR_DECLARE_ERROR(ForbiddenError, SessionError);
VOKMAR_DECLARE_ERROR(AccountExistsError, SessionError);
VOKMAR_DECLARE_ERROR(OwnerProtectedError, SessionError);
VOKMAR_DECLARE_ERROR(SelfTargetForbiddenError, SessionError);
VOKMAR_DECLARE_ERROR(MembershipNotFoundError, SessionError);

// The account service, the model gateway or the search service answered 429. The wait is the
// whole number of seconds the service gave, or none.
class RateLimitedError : public SessionError {
 public:
  explicit RateLimitedError(std::string message, std::optional<std::int64_t> retry_after_seconds = std::nullopt)
      : SessionError(std::move(message)), retry_after_seconds(retry_after_seconds) {}
  const char* type_name() const noexcept override { return "RateLimitedError"; }

  std::optional<std::int64_t> retry_after_seconds;
};

}  // namespace vokmar::account
