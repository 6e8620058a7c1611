#include "vokmar/llm/chat_client.h"

#include "vokmar/http/worker_pool.h"
#include "vokmar/net/async_http.h"

namespace vokmar::llm {

HttpLLMClient::HttpLLMClient(ChatRoute route, ModelNamesProvider models, TokenProvider token,
                             std::shared_ptr<net::HttpTransport> transport)
    : route_(std::move(route)), models_(std::move(models)), token_(std::move(token)), transport_(std::move(transport)) {}

boost::asio::awaitable<core::ChatMessage> HttpLLMClient::complete(core::ChatRequest request) {
  if (!net::is_secure_destination(route_.url))
    throw core::InsecureEndpointError(
        "l'indirizzo del servizio AI deve usare https (http solo verso questo computer)", route_.kind);
  std::string model;
  if (request.model) {
    model = *request.model;
  } else {
    ModelNames names = models_();
    model = request.model_kind == core::ModelKind::research ? names.research : names.generation;
  }
  std::string bearer;
  if (route_.kind == core::LLMRoute::gateway) {
    auto read_token = [token = token_] { return token(); };
    bearer = co_await http::run_blocking(std::move(read_token));
  } else {
    bearer = route_.api_key;
  }
  ChatHttpCall call = chat_http_call(route_, request, model, bearer);
  net::HttpRequest http_request;
  http_request.method = "POST";
  http_request.url = std::move(call.url);
  http_request.headers = std::move(call.headers);
  http_request.body = std::move(call.body);

  net::HttpResponse response;
  try {
    response = co_await net::async_send(transport_, std::move(http_request));
  } catch (const net::HttpTransportError& e) {
    if (e.timed_out()) throw core::APITimeoutError("Request timed out.", route_.kind);
    throw core::APIConnectionError(std::string("Connection error: ") + e.what(), route_.kind);
  }
  if (response.status < 200 || response.status > 299)
    core::throw_status_error(route_.kind, response.status, std::move(response.body), response.header("Retry-After"));
  co_return core::parse_chat_completion(response.body);
}

std::shared_ptr<net::HttpTransport> chat_transport() {
  static const auto transport = [] {
    net::HttpClientOptions options;
    options.connect_timeout = CALL_DEADLINE;
    options.idle_timeout = CALL_DEADLINE;
    options.total_timeout = CALL_DEADLINE;
    return std::make_shared<net::CurlTransport>(options);
  }();
  return transport;
}

}  // namespace vokmar::llm
