/*
 * Sends one chat completion over HTTP and turns the answer, or its failure, into a ChatMessage or
 * a typed error. The order matters: the URL is checked first, so no token is read or sent for an
 * address that is refused. The coroutine uses the client's members after it suspends, so the
 * client must outlive the call.
 */
#include "vokmar/llm/chat_client.h"

#include "vokmar/runtime/worker_pool.h"

namespace vokmar::llm {

HttpLLMClient::HttpLLMClient(ChatRoute route, ModelNamesProvider models, TokenProvider token,
                             std::shared_ptr<ChatTransport> transport)
    : route_(std::move(route)),
      models_(std::move(models)),
      token_(std::move(token)),
      transport_(std::move(transport)) {}

boost::asio::awaitable<core::llm::ChatMessage> HttpLLMClient::complete(core::llm::ChatRequest request) {
  if (!is_credential_safe_url(route_.url))
    throw core::llm::InsecureEndpointError(
        "l'indirizzo del servizio AI deve usare https (http solo verso questo computer)", route_.kind);
  std::string model;
  // A model named in the request wins; the provider is asked only when there is none.
  if (request.model) {
    model = *request.model;
  } else {
    ModelNames names = models_();
    model = request.model_kind == core::llm::ModelKind::research ? names.research : names.generation;
  }
  std::string bearer;
  if (route_.kind == core::llm::LLMRoute::gateway) {
    // The lambda owns a copy of the provider, so the worker thread does not reach into the client.
    auto read_token = [token = token_] { return token(); };
    bearer = co_await runtime::run_blocking(std::move(read_token));
  } else {
    bearer = route_.api_key;
  }
  ChatHttpCall call = chat_http_call(route_, request, model, bearer);
  ChatHttpResponse response;
  try {
    auto exchange = transport_->post(std::move(call));
    response = co_await std::move(exchange);
  } catch (const ChatTransportError& e) {
    if (e.timed_out()) throw core::llm::APITimeoutError("Request timed out.", route_.kind);
    throw core::llm::APIConnectionError(std::string("Connection error: ") + e.what(), route_.kind);
  }
  if (response.status < 200 || response.status > 299)
    core::llm::throw_status_error(route_.kind, response.status, std::move(response.body),
                             response.header("Retry-After"));
  co_return core::llm::parse_chat_completion(response.body);
}

std::shared_ptr<ChatTransport> chat_transport() {
  // Built once, on first use, and shared by later callers, which is what lets them reuse open
  // connections.
  static const auto transport = [] {
    net::HttpClientOptions options;
    options.connect_timeout = CALL_DEADLINE;
    options.idle_timeout = CALL_DEADLINE;
    options.total_timeout = CALL_DEADLINE;
    // A model call may be repeated without harm: calls share the model server's open connections.
    options.reuse_connections = true;
    return net_chat_transport(std::make_shared<net::CurlTransport>(options));
  }();
  return transport;
}

}  // namespace vokmar::llm
