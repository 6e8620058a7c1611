#include "vokmar/composer/routes.h"

#include "vokmar/access/rules.h"
#include "vokmar/composer/send.h"

namespace vokmar::composer {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Sends one mail 1:1 from the chosen mailbox; no draft and no send record.
asio::awaitable<json::value> send_route(http::RequestContext& ctx, const ComposeSendRequest& body) {
  ScopeReader scope = [&ctx] { return access::member_scope_user_id(ctx); };
  ComposeSendRequest request = body;
  json::object answer = co_await compose_send(std::move(request), std::move(scope), sender_port(), in_flight_sends());
  co_return answer;
}

}  // namespace

http::Router router() {
  http::Router r;
  r.post("/send", send_route).name = "compose_send";
  return r;
}

}  // namespace vokmar::composer
