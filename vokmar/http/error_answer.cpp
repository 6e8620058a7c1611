#include "vokmar/http/error_answer.h"

#include <sqlite3.h>

#include "vokmar/core/llm/error_log.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/http/server_log.h"
#include "vokmar/security/errors.h"

namespace vokmar::http {

namespace {

// Inside a catch block: the error is logged with its trace.
Response internal_error(const RequestContext& ctx) {
  server_log_exception("Exception in the handler of " + log_safe(ctx.method()) + " " + log_safe(ctx.path()));
  return Response::error(500, "Internal Server Error");
}

// A model error that no route answered: its text and its trace may quote the provider, who may
// echo the prompt, so the line tells the type, status and length only.
Response model_error(const RequestContext& ctx, const core::llm::APIError& e) {
  std::string line = "Model error in the handler of " + log_safe(ctx.method()) + " " + log_safe(ctx.path()) + ":";
  for (const auto& [key, value] : core::llm::llm_error_log_fields(e)) line += " " + key + "=" + core::log::str(value);
  server_log(core::log::Level::error, line);
  return Response::error(500, "Internal Server Error");
}

}  // namespace

Response error_response(std::exception_ptr error, const RequestContext& ctx) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    return Response::error(e.status(), e.detail());
  } catch (const RequestValidationError& e) {
    return Response::error(422, e.detail());
  } catch (const security::LockedKeystoreError&) {
    return Response::error(423, KEYSTORE_LOCKED_DETAIL);
  } catch (const db::DatabaseError& e) {
    const int primary = e.code() & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      server_log_exception("Database busy in the handler of " + log_safe(ctx.method()) + " " +
                           log_safe(ctx.path()));
      return Response::error(503, DATABASE_BUSY_DETAIL);
    }
    if (primary != SQLITE_READONLY) return internal_error(ctx);
    server_log_exception("Read-only database in the handler of " + log_safe(ctx.method()) + " " +
                         log_safe(ctx.path()));
    return Response::error(503, DATABASE_READ_ONLY_DETAIL);
  } catch (const core::llm::APIError& e) {
    return model_error(ctx, e);
  } catch (...) {
    return internal_error(ctx);
  }
}

}  // namespace vokmar::http
