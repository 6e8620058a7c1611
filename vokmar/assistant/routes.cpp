/*
 * Binds POST /chat to the assistant: the handler passes the parsed conversation on and wraps the
 * reply in a JSON object. It catches nothing, so errors from assistant_reply travel on to its
 * caller.
 */
#include "vokmar/assistant/routes.h"

#include "vokmar/assistant/chat.h"
#include "vokmar/llm/get_llm.h"

namespace vokmar::assistant {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// The assistant's reply to the conversation (general support).
asio::awaitable<json::value> assistant_chat(http::RequestContext&, const AssistantChatRequest& body) {
  // Copied because the body is a const reference and assistant_reply takes ownership of its
  // request.
  AssistantChatRequest request = body;
  // Deferred so that get_llm runs after the conversation is accepted and its errors are
  // translated.
  ClientSource client = [] { return llm::get_llm(); };
  std::string reply = co_await assistant_reply(std::move(request), std::move(client));
  co_return json::object{{"reply", reply}};
}

}  // namespace

http::Router router() {
  http::Router r;
  r.post("/chat", assistant_chat).name = "assistant_chat";
  return r;
}

}  // namespace vokmar::assistant
