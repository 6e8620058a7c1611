// The device key handoff between the desktop shell and this server: store, restore and wipe of
// the offline key cache. Bodies are validated by the router (422) before the nonce check (403).
#include "vokmar/device/routes.h"

#include <filesystem>

#include "vokmar/device/handlers.h"
#include "vokmar/http/http_error.h"

namespace vokmar::device {
namespace {

using http::RequestContext;

std::optional<std::string> authorization_of(const RequestContext& ctx) {
  // Two credentials are no credential: which one would a proxy or a log have seen?
  if (ctx.raw().count(boost::beast::http::field::authorization) > 1) {
    require_nonce_configured();
    throw NonceRefusedError("Nonce non valido");
  }
  auto h = ctx.header("Authorization");
  if (!h) return std::nullopt;
  return std::string(*h);
}

// Runs a handler and answers its refusals with their HTTP errors.
template <typename F>
boost::json::value answer(F&& handler) {
  try {
    return handler();
  } catch (const DeviceError& e) {
    throw http_error_of(e);
  } catch (const std::filesystem::filesystem_error& e) {
    // Its text names the account's directory: the server error is logged without the paths.
    throw core::OSError(e.code().message());
  }
}

}  // namespace

http::HttpError http_error_of(const DeviceError& e) {
  unsigned status = 500;
  if (dynamic_cast<const NonceRefusedError*>(&e))
    status = 403;
  else if (dynamic_cast<const InvalidDeviceInputError*>(&e))
    status = 400;
  else if (dynamic_cast<const NoKeyToSealError*>(&e))
    status = 409;
  else if (dynamic_cast<const NoOfflineCacheError*>(&e))
    status = 404;
  else if (dynamic_cast<const TamperedOfflineCacheError*>(&e))
    status = 422;
  return http::HttpError(status, std::string(e.what()));
}

http::Router router() {
  http::Router r;
  r.post("/store", [](RequestContext& ctx, const StoreRequest& body) {
    return answer([&] { return device_store(body, authorization_of(ctx)); });
  });
  r.post("/restore", [](RequestContext& ctx, const RestoreRequest& body) {
    return answer([&] { return device_restore(body, authorization_of(ctx)); });
  });
  r.post("/wipe", [](RequestContext& ctx, const WipeRequest& body) {
    return answer([&] { return device_wipe(body, authorization_of(ctx)); });
  });
  return r;
}

}  // namespace vokmar::device
