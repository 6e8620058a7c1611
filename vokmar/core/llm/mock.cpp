/*
 * Answers each model call with fixed sample data and no network access. complete looks only at
 * whether the request offers tools: if so it returns one tool call with the sample arguments as
 * JSON text, otherwise the sample reply as content. Both samples are built on first use and shared
 * afterwards, so the returned references stay valid while the program runs.
 */
#include "vokmar/core/llm/mock.h"

namespace vokmar::core::llm {

namespace json = boost::json;

const std::string& MockLLMClient::sample_text() {
  static const std::string text = json::serialize(json::object{
      {"subject", "Una proposta per la vostra azienda"},
      {"body",
       "Buongiorno,\n\nquesta è una bozza di prova generata senza chiamare il modello. Le andrebbe di "
       "sentirci per qualche minuto la prossima settimana?\n\nUn cordiale saluto"},
      {"queries", json::array{"aziende manifatturiere Lombardia", "studi professionali Milano",
                              "distributori all'ingrosso Nord Italia"}},
  });
  return text;
}

const json::object& MockLLMClient::sample_tool_arguments() {
  static const json::object args{
      {"company_summary", "Azienda di prova: risultato simulato senza chiamare il modello."},
      {"relevant_signals", json::array{"Segnale di prova"}},
      {"sources", json::array{"https://example.com/mock"}},
      {"reliability_score", 50},
      {"reliability_flags", json::array{"company_info_sparse"}},
  };
  return args;
}

boost::asio::awaitable<ChatMessage> MockLLMClient::complete(ChatRequest request) {
  ChatMessage message;
  // A missing tool list and an empty one are treated alike: both get the text reply.
  if (request.tools && !request.tools->empty()) {
    const json::value& first = request.tools->front();
    // The name is read from the top level of the tool object; if it is missing or not a text, the
    // call carries an empty name rather than failing.
    const json::value* name = first.is_object() ? first.as_object().if_contains("name") : nullptr;
    message.tool_calls.push_back(ToolCall{"mock-call-1",
                                          name && name->is_string() ? std::string(name->as_string()) : "",
                                          json::serialize(sample_tool_arguments())});
  } else {
    message.content = sample_text();
  }
  co_return message;
}

}  // namespace vokmar::core::llm
