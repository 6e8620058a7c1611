#pragma once
// The two routes of the model client and the HTTP request of one call on each.
//
// - Gateway (no personal key): `cloud_base_url` + "/v1/ai/chat/completions", the session's
//   access token as bearer, and the purpose and unit-key tags as headers when set.
// - Direct (a personal key): `llm_provider_url` + "/chat/completions", the key as bearer, and
//   the attribution headers "HTTP-Referer" and "X-Title" when the provider is OpenRouter and the
//   value is not empty. No tag headers.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/config/settings.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/protocol.h"

namespace vokmar::llm {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ChatRoute {
  core::llm::LLMRoute kind = core::llm::LLMRoute::gateway;
  std::string url;         // the chat-completions address
  std::string api_key;     // the operator's key (direct route only)
  HeaderList attribution;  // direct route only
};

ChatRoute gateway_route(std::string_view cloud_base_url);
ChatRoute direct_route(std::string_view provider_url, std::string api_key, std::string_view http_referer,
                       std::string_view x_title);
// The gateway when `llm_provider_api_key` is empty, else the direct route.
ChatRoute route_from_settings(const Settings& settings);

// True for OpenRouter's host (or a subdomain of it) in an absolute URL.
bool is_openrouter_url(std::string_view url);

struct ChatHttpCall {
  std::string url;
  HeaderList headers;  // "Authorization", "Content-Type", then the route's own headers
  std::string body;    // JSON, members as chat_request_body gives them
};

// The request of one call. `bearer` is the access token (gateway) or the key (direct).
ChatHttpCall chat_http_call(const ChatRoute& route, const core::llm::ChatRequest& request, std::string_view model,
                            std::string_view bearer);

}  // namespace vokmar::llm
