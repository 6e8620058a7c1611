/*
 * Turns settings into a route, and a route plus one chat request into the HTTP call to send. The
 * route is plain data holding the address, the key and any attribution headers; chat_http_call
 * then adds what differs per call. Nothing here checks whether the address may carry credentials
 * or sends anything.
 */
#include "vokmar/llm/route.h"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "vokmar/core/llm/gateway_headers.h"
#include "vokmar/core/text/text.h"

namespace vokmar::llm {

namespace {

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

ChatRoute gateway_route(std::string_view cloud_base_url) {
  ChatRoute r;
  r.kind = core::llm::LLMRoute::gateway;
  r.url = without_trailing_slashes(cloud_base_url) + "/v1/ai/chat/completions";
  return r;
}

ChatRoute direct_route(std::string_view provider_url, std::string api_key, std::string_view http_referer,
                       std::string_view x_title) {
  ChatRoute r;
  r.kind = core::llm::LLMRoute::direct;
  r.url = without_trailing_slashes(provider_url) + "/chat/completions";
  r.api_key = std::move(api_key);
  // The host is tested on the provider address, not on the finished one. Other providers never
  // receive the referer or title.
  if (is_openrouter_url(provider_url)) {
    if (!http_referer.empty()) r.attribution.emplace_back("HTTP-Referer", std::string(http_referer));
    if (!x_title.empty()) r.attribution.emplace_back("X-Title", std::string(x_title));
  }
  return r;
}

ChatRoute route_from_settings(const Settings& s) {
  if (s.llm_provider_api_key.empty()) return gateway_route(s.cloud_base_url);
  return direct_route(s.llm_provider_url, s.llm_provider_api_key, s.openrouter_http_referer,
                      s.openrouter_x_title);
}

bool is_openrouter_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  std::string host = core::text::lower(parsed->encoded_host());
  // ".openrouter.ai" is 14 characters long, so the size test asks for at least one character
  // before it. "api.openrouter.ai" passes, while "myopenrouter.ai" fails for lack of the dot.
  return host == "openrouter.ai" || (host.size() > 14 && host.ends_with(".openrouter.ai"));
}

ChatHttpCall chat_http_call(const ChatRoute& route, const core::llm::ChatRequest& request, std::string_view model,
                            std::string_view bearer) {
  ChatHttpCall call;
  call.url = route.url;
  // The caller chooses the bearer; route.api_key is not read here.
  call.headers.emplace_back("Authorization", "Bearer " + std::string(bearer));
  call.headers.emplace_back("Content-Type", "application/json");
  if (route.kind == core::llm::LLMRoute::direct) {
    for (const auto& h : route.attribution) call.headers.push_back(h);
  } else {
    // A tag that is unset or empty sends no header at all, rather than one with an empty value.
    if (request.purpose && !request.purpose->empty())
      call.headers.emplace_back(std::string(core::llm::GATEWAY_PURPOSE_HEADER), *request.purpose);
    if (request.unit_key && !request.unit_key->empty())
      call.headers.emplace_back(std::string(core::llm::GATEWAY_UNIT_KEY_HEADER), *request.unit_key);
  }
  call.body = boost::json::serialize(core::llm::chat_request_body(request, model));
  return call;
}

}  // namespace vokmar::llm
