#pragma once
// The research chat about one contact: the operator questions or corrects the contact's current
// research before approving its e-mail. The model sees the research as a context block and
// answers one JSON object, read into the answer, whether the e-mail should be regenerated and
// with which instruction. At most RESEARCH_CHAT_DAILY_CAP answered messages per contact and
// local calendar day.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/assistant/chat.h"
#include "vokmar/core/llm/client.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"

namespace vokmar::prospects {

inline constexpr std::int64_t RESEARCH_CHAT_DAILY_CAP = 10;
inline constexpr const char* RESEARCH_CHAT_PROMPT = "research_chat.txt";
inline constexpr const char* RESEARCH_CONTEXT_HEADING = "\n\n=== CONTESTO RICERCA ===\n";
inline constexpr std::int64_t RESEARCH_CHAT_MAX_TOKENS = 600;
inline constexpr const char* NO_CHAT_MESSAGES_DETAIL = "Nessun messaggio nella conversazione.";
inline constexpr const char* NO_RESEARCH_FOR_CHAT_DETAIL = "Nessuna ricerca disponibile per questo contatto.";
// Characters of a failure's own text that its warning event carries.
inline constexpr std::size_t LLM_ERROR_LOG_CHARS = 160;

// One turn ({role, content}; "user" is the operator's), as the assistant chat has it.
using ResearchChatMessage = assistant::AssistantMessage;

struct ResearchChatRequest {
  std::vector<ResearchChatMessage> messages;
};
BOOST_DESCRIBE_STRUCT(ResearchChatRequest, (), (messages))

using LLMSource = std::function<std::shared_ptr<core::llm::LLMClient>()>;

// The date of `at` on this computer's clock in its own zone (TZ or the system's), "YYYY-MM-DD".
std::string local_calendar_date(core::Instant at);

// The whole chat turn; answers {answer, regenerate, feedback, remaining}. 400 for an empty
// conversation or a contact without research, 404 "Prospect non trovato", 429 at the cap (the
// model is not called); a failed model call answers the humanised status and text and is not
// counted.
boost::asio::awaitable<boost::json::object> research_chat(std::string prospect_id, ResearchChatRequest request,
                                                          LLMSource llm);

// The warning fields of a failed model call about a contact: `prospect_id`, then what a log line
// may tell of the failure (never the provider's own text), a text of ours cut to
// LLM_ERROR_LOG_CHARS characters.
core::log::Event llm_failure_log_fields(const std::string& prospect_id, const std::exception& error);

// Rethrows the failure of an action about a contact; a model error becomes the status and
// Italian text of humanize_llm_error, after the warning `event` with the fields above.
[[noreturn]] void raise_llm_failure(const char* event, const std::string& prospect_id, std::exception_ptr failure);

}  // namespace vokmar::prospects
