/*
 * Turns the outcome of the session verifier, a returned identity or one of several exceptions,
 * into one of three states. Only a missing session needs a second look, at the token file itself,
 * to tell a logout from damage. request_caller() stores the result in the request's context, so
 * later checks in that request agree.
 */
#include "vokmar/access/caller.h"

#include <filesystem>
#include <stdexcept>

#include "vokmar/account/errors.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"

namespace vokmar::access {

namespace fs = std::filesystem;
namespace log = core::log;

namespace {

// The verifier found no stored pair: true when that is because the token file is there but
// cannot be read as a pair (a missing or empty file is a plain logout).
bool token_file_damaged() {
  const fs::path path = account::get_verifier().token_path();
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A missing file is no damage, whether it shows as an error or as a status; another error, such
  // as a denied permission, is.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  if (!fs::exists(st)) return false;
  if (!fs::is_regular_file(st)) return true;
  const auto size = fs::file_size(path, ec);
  if (ec) return true;
  if (size == 0) return false;
  return !account::read_token_pair(path).has_value();
}

Caller unreadable(bool dev, std::exception_ptr error) {
  log::warning("access.session_unreadable", {{"error", log::ExceptionRef{std::move(error)}}});
  return Caller{.state = SessionState::unreadable, .identity = std::nullopt, .dev_build = dev};
}

}  // namespace

Caller read_caller() {
  const bool dev = is_dev_build();
  try {
    return Caller{.state = SessionState::signed_in, .identity = account::get_verifier().verify(), .dev_build = dev};
  } catch (const account::NoSessionError&) {
    // The verifier reports a missing and a damaged file alike, so the file decides here.
    if (!token_file_damaged()) return Caller{.state = SessionState::signed_out, .identity = {}, .dev_build = dev};
    return unreadable(dev, std::make_exception_ptr(std::runtime_error("the session token file cannot be read")));
  } catch (const account::InvalidSessionTokenError&) {
    return Caller{.state = SessionState::signed_out, .identity = {}, .dev_build = dev};
  } catch (const account::SessionExpiredError&) {
    return Caller{.state = SessionState::signed_out, .identity = {}, .dev_build = dev};
  } catch (...) {
    // Whatever is not known to mean a logout, such as a key set outage, lands here and is logged.
    return unreadable(dev, std::current_exception());
  }
}

// nullopt means only that no fresh identity is at hand, not that nobody is signed in.
std::optional<Caller> try_cached_caller() {
  std::optional<account::SessionInfo> identity = account::get_verifier().try_fresh_identity();
  if (!identity) return std::nullopt;
  return Caller{.state = SessionState::signed_in, .identity = std::move(identity), .dev_build = is_dev_build()};
}

const Caller& request_caller(http::RequestContext& ctx) {
  if (const Caller* c = ctx.find<Caller>()) return *c;
  // Every state is kept, unreadable too, so a request does not change its answer midway.
  ctx.put(read_caller());
  return *ctx.find<Caller>();
}

}  // namespace vokmar::access
