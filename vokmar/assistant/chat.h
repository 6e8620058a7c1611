#pragma once
// The operator's support chat with the model. The client sends the whole conversation with each
// request; its recent part becomes a plain-text transcript, preceded by a sentence on where the
// operator is, and the model's reply comes back trimmed. No stored data is read or written and no
// contact data is involved.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>

#include "vokmar/core/llm/client.h"

namespace vokmar::assistant {

inline constexpr std::size_t TRANSCRIPT_WINDOW = 12;
inline constexpr std::int64_t MAX_TOKENS = 1100;
inline constexpr const char* REASONING_EFFORT = "low";
inline constexpr const char* SYSTEM_PROMPT = "assistant.txt";
inline constexpr const char* OPERATOR_LABEL = "Operatore";
inline constexpr const char* ASSISTANT_LABEL = "Vokmar";
inline constexpr const char* EMPTY_REPLY = "\u2014";

inline constexpr const char* NO_MESSAGES = "Nessun messaggio nella conversazione.";
inline constexpr const char* EMPTY_MESSAGE = "Messaggio vuoto.";
inline constexpr const char* MODEL_BUSY =
    "Vokmar è momentaneamente occupato e non è riuscito a rispondere. Riprova tra qualche secondo.";
inline constexpr const char* NO_ANSWER = "Vokmar non è riuscito a rispondere in questo momento. Riprova tra qualche secondo.";

struct AssistantMessage {
  std::string role;  // "user" for the operator; anything else is the assistant
  std::string content;
};
BOOST_DESCRIBE_STRUCT(AssistantMessage, (), (role, content))

// Where the operator is; never data of contacts. Every field optional.
struct AssistantContext {
  std::optional<std::string> screen;
  std::optional<std::string> campaign_name;
  std::optional<std::string> lang;
};
BOOST_DESCRIBE_STRUCT(AssistantContext, (), (screen, campaign_name, lang))

// The conversation so far, oldest first; the last message is the current question.
struct AssistantChatRequest {
  std::vector<AssistantMessage> messages;
  std::optional<AssistantContext> context;
};
BOOST_DESCRIBE_STRUCT(AssistantChatRequest, (), (messages, context))

// The sentence in front of the transcript: empty without a context or when none of its fields is
// a non-empty text; otherwise the fixed opening, the parts joined by "; ", a full stop and a
// blank line.
std::string _context_block(const std::optional<AssistantContext>& context);

// The last TRANSCRIPT_WINDOW messages, one "<label>: <trimmed content>" line each, blank ones
// left out (they still count towards the window), joined by line feeds.
std::string transcript(const std::vector<AssistantMessage>& messages);

// The whole user text: the context block, the transcript and the "Vokmar:" cue. 400 for an empty
// conversation or an empty transcript.
std::string user_text(const AssistantChatRequest& request);

using ClientSource = std::function<std::shared_ptr<core::llm::LLMClient>()>;

// The reply to the conversation, asked of the client that `client` gives (on the research model,
// no retry). Model failures become HttpErrors: 429 for a rate limit, 503 for a transient failure,
// the humanised status and text for an error of the model interface, 503 for anything else; a
// cancellation passes through unchanged.
boost::asio::awaitable<std::string> assistant_reply(AssistantChatRequest request, ClientSource client);

}  // namespace vokmar::assistant
