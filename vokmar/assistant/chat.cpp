/*
 * Builds one text prompt from the operator's conversation, sends it to the model and returns the
 * trimmed answer. A request passes through user_text, which joins the context sentence, the
 * transcript and a closing cue, before the system prompt is read and the client is fetched. A
 * conversation with nothing to say is therefore refused before the model is involved. Errors from
 * getting the client or from the call are held until the try block is over, then either rethrown
 * as a cancellation or translated by answer_failure into an HTTP error. Nothing is kept between
 * calls.
 */
#include "vokmar/assistant/chat.h"

#include <exception>
#include <utility>

#include "vokmar/account/errors.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/error_log.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/text/text.h"
#include "vokmar/runtime/background_task.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/rate_limited.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::assistant {

namespace log = core::log;

namespace {

constexpr const char* CONTEXT_OPENING = "[CONTESTO] In questo momento l'operatore ";

bool filled(const std::optional<std::string>& v) { return v && !v->empty(); }

// Cuts by code points rather than bytes, so a logged text never ends inside a multi-byte
// character.
std::string cut(const char* text, std::size_t code_points) {
  return std::string(core::text::head(text, code_points));
}

// Turns a failed model call into the operator's answer. Always throws.
[[noreturn]] void answer_failure(const std::exception_ptr& failure) {
  // Rethrowing lets the catch clauses sort the error by type. They are tried from top to bottom,
  // so std::exception has to stay below the specific types, or it would take the ones derived from
  // it.
  try {
    std::rethrow_exception(failure);
  } catch (const account::RateLimitedError& e) {
    // This branch writes no log line, unlike the others.
    throw http::rate_limited_http(e);
  } catch (const core::llm::LLMTransientError& e) {
    log::warning("assistant_chat.transient", {{"error", cut(e.what(), 200)}});
    throw http::ServiceUnavailable(MODEL_BUSY);
  } catch (const core::llm::APIError& e) {
    auto [status, message] = core::llm::humanize_llm_error(e);
    // Never the provider's own text: it may echo the conversation.
    log::warning("assistant_chat.llm_error", core::llm::llm_error_log_fields(e));
    throw http::HttpError(static_cast<unsigned>(status), message);
  } catch (const std::exception& e) {
    log::warning("assistant_chat.unexpected", {{"error", cut(e.what(), 200)}});
    throw http::ServiceUnavailable(NO_ANSWER);
  } catch (...) {
    log::warning("assistant_chat.unexpected", {{"error", ""}});
    throw http::ServiceUnavailable(NO_ANSWER);
  }
}

}  // namespace

std::string _context_block(const std::optional<AssistantContext>& context) {
  if (!context) return {};
  std::vector<std::string> parts;
  if (filled(context->screen)) parts.push_back("si trova nella schermata «" + *context->screen + "»");
  if (filled(context->campaign_name)) parts.push_back("la campagna attiva è «" + *context->campaign_name + "»");
  if (filled(context->lang)) parts.push_back("la lingua dell'interfaccia è «" + *context->lang + "»");
  // A context whose fields are all missing or empty must not leave the opening words standing
  // without an ending.
  if (parts.empty()) return {};
  std::string out = CONTEXT_OPENING;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "; ";
    out += parts[i];
  }
  out += ".\n\n";
  return out;
}

std::string transcript(const std::vector<AssistantMessage>& messages) {
  // With 15 messages and a window of 12, first is 3, so the fourth message opens the transcript.
  // The comparison comes before the subtraction because the sizes are unsigned and a short
  // conversation would wrap around.
  const std::size_t first = messages.size() > TRANSCRIPT_WINDOW ? messages.size() - TRANSCRIPT_WINDOW : 0;
  std::string out;
  for (std::size_t i = first; i < messages.size(); ++i) {
    const std::string_view content = core::text::strip(messages[i].content);
    if (content.empty()) continue;
    // Tests the output rather than the index, because the first messages of the window may be
    // blank and skipped; no line feed may then lead the text.
    if (!out.empty()) out += '\n';
    out += messages[i].role == "user" ? OPERATOR_LABEL : ASSISTANT_LABEL;
    out += ": ";
    out += content;
  }
  return out;
}

std::string user_text(const AssistantChatRequest& request) {
  if (request.messages.empty()) throw http::BadRequest(NO_MESSAGES);
  const std::string lines = transcript(request.messages);
  // Reached when there are messages but those in the window are all blank, even if an older one
  // has text.
  if (lines.empty()) throw http::BadRequest(EMPTY_MESSAGE);
  return _context_block(request.context) + lines + "\n\n" + ASSISTANT_LABEL + ":";
}

boost::asio::awaitable<std::string> assistant_reply(AssistantChatRequest request, ClientSource client) {
  std::string user = user_text(request);
  auto read_system = [] { return core::llm::read_prompt(SYSTEM_PROMPT); };
  // The prompt is read through run_blocking so that the file access does not hold up the event
  // loop. A failure here lies outside the try below and is not translated.
  std::string system = co_await runtime::run_blocking(read_system);
  const Settings& settings = get_settings();
  core::llm::GenerateOptions options{.model = settings.llm_model_research,
                                .max_tokens = MAX_TOKENS,
                                .reasoning_effort = std::string(REASONING_EFFORT),
                                .purpose = std::string(core::llm::PURPOSE_RESEARCH),
                                .unit_key = std::nullopt};

  std::string text;
  std::exception_ptr failure;
  try {
    // Getting the client belongs inside the try: if the source throws, the operator gets the same
    // kind of answer as for a failed call.
    std::shared_ptr<core::llm::LLMClient> llm = client();
    text = co_await llm->generate(std::move(system), std::move(user), std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Must come before answer_failure, whose general branches would log a cancellation and turn it
    // into a 503.
    if (runtime::is_cancellation(failure)) std::rethrow_exception(failure);
    answer_failure(failure);
  }
  std::string reply(core::text::strip(text));
  co_return reply.empty() ? std::string(EMPTY_REPLY) : reply;
}

}  // namespace vokmar::assistant
