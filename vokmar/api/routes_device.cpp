// The device key handoff between the desktop shell and this server: store, restore and wipe of
// the offline key cache. Bodies are validated by the router (422) before the nonce check (403).
#include "vokmar/api/http_error.h"
#include "vokmar/api/routers.h"
#include "vokmar/security/device_routes.h"

namespace vokmar::api::routes_device {
namespace {

std::optional<std::string> authorization_of(const RequestContext& ctx) {
  auto h = ctx.header("Authorization");
  if (!h) return std::nullopt;
  return std::string(*h);
}

// Runs a handler and turns its refusals into HTTP errors with the same status and detail.
template <typename F>
boost::json::value answer(F&& handler) {
  try {
    return handler();
  } catch (const security::DeviceRouteError& e) {
    throw HttpError(static_cast<unsigned>(e.status()), std::string(e.detail()));
  }
}

}  // namespace

Router router() {
  Router r;
  r.post("/store", [](RequestContext& ctx, const security::StoreRequest& body) {
    return answer([&] { return security::device_store(body, authorization_of(ctx)); });
  });
  r.post("/restore", [](RequestContext& ctx, const security::RestoreRequest& body) {
    return answer([&] { return security::device_restore(body, authorization_of(ctx)); });
  });
  r.post("/wipe", [](RequestContext& ctx, const security::WipeRequest& body) {
    return answer([&] { return security::device_wipe(body, authorization_of(ctx)); });
  });
  return r;
}

}  // namespace vokmar::api::routes_device
