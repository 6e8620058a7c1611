#include "vokmar/prospects/research_chat.h"

#include <ctime>
#include <optional>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/config/settings.h"
#include "vokmar/core/llm/error_log.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/llm/purpose.h"
#include "vokmar/core/research/chat_context.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/models/profiles.h"
#include "vokmar/models/research.h"
#include "vokmar/prospects/research_record.h"
#include "vokmar/prospects/routes.h"
#include "vokmar/runtime/background_task.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::prospects {

namespace asio = boost::asio;
namespace json = boost::json;
namespace log = core::log;

namespace {

constexpr const char* REASONING_EFFORT = "low";

std::string cap_detail() {
  return "Limite di " + std::to_string(RESEARCH_CHAT_DAILY_CAP) + " messaggi al giorno per questo contatto raggiunto.";
}

std::optional<models::ResearchChatUsage> usage_row(db::Session& s, const std::string& prospect_id,
                                                   const std::string& day) {
  return s.first<models::ResearchChatUsage>("WHERE prospect_id = ? AND day = ? ORDER BY rowid LIMIT 1", prospect_id,
                                            day);
}

// The model's answer to the conversation, mapped; a model error answers its humanised status.
asio::awaitable<json::object> answer_chat(const std::string& prospect_id, const ResearchChatRequest& request,
                                          const std::string& context, const LLMSource& llm) {
  auto read_system = [] { return core::llm::read_prompt(RESEARCH_CHAT_PROMPT); };
  std::string system = co_await runtime::run_blocking(std::move(read_system)) + context;
  std::string user = assistant::transcript(request.messages) + "\n\n" + assistant::ASSISTANT_LABEL + ":";
  const Settings& settings = get_settings();
  core::llm::GenerateOptions options{.model = settings.llm_model_research,
                                     .max_tokens = RESEARCH_CHAT_MAX_TOKENS,
                                     .reasoning_effort = std::string(REASONING_EFFORT),
                                     .purpose = std::string(core::llm::PURPOSE_RESEARCH),
                                     .unit_key = std::nullopt};

  std::string reply;
  std::exception_ptr failure;
  try {
    std::shared_ptr<core::llm::LLMClient> client = llm();
    reply = co_await client->generate(std::move(system), std::move(user), std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) raise_llm_failure("research_chat.llm_error", prospect_id, failure);
  co_return core::research::chat_answer(reply);
}

// Gives back a slot taken on `day`. Best effort: a failure is logged, never raised.
void give_back_slot(const std::string& prospect_id, const std::string& day) noexcept {
  try {
    db::session_scope([&](db::Session& s) {
      auto row = usage_row(s, prospect_id, day);
      if (!row) return;
      // The last slot of the day given back: no message was answered, the day keeps no row.
      if (row->count <= 1) {
        s.remove(*row);
        return;
      }
      row->count -= 1;
      s.update(*row);
    });
  } catch (const std::exception& e) {
    log::warning("research_chat.slot_release_failed", {{"prospect_id", prospect_id}, {"error", e.what()}});
  }
}

}  // namespace

std::string local_calendar_date(core::Instant at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(at));
  std::tm local{};
  localtime_r(&seconds, &local);
  char buf[16];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return std::string(buf, n);
}

log::Event llm_failure_log_fields(const std::string& prospect_id, const std::exception& error) {
  log::Event fields{{"prospect_id", prospect_id}};
  for (auto& field : core::llm::llm_error_log_fields(error)) {
    if (field.first == "error" && field.second.is<std::string>())
      field.second = std::string(core::text::head(field.second.as<std::string>(), LLM_ERROR_LOG_CHARS));
    fields.push_back(std::move(field));
  }
  return fields;
}

void raise_llm_failure(const char* event, const std::string& prospect_id, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::llm::APIError& e) {
    auto [status, message] = core::llm::humanize_llm_error(e);
    log::warning(event, llm_failure_log_fields(prospect_id, e));
    throw http::HttpError(static_cast<unsigned>(status), message);
  } catch (const core::llm::LLMResponseError& e) {
    // An answer of the model that cannot be read is a failure of the model interface too.
    auto [status, message] = core::llm::humanize_llm_error(e);
    log::warning(event, llm_failure_log_fields(prospect_id, e));
    throw http::HttpError(static_cast<unsigned>(status), message);
  }
}

asio::awaitable<json::object> research_chat(std::string prospect_id, ResearchChatRequest request, LLMSource llm) {
  if (request.messages.empty()) throw http::BadRequest(NO_CHAT_MESSAGES_DETAIL);

  // The contact and its current research, made into the system prompt on the worker pool.
  auto first_unit = [&] {
    auto [prospect, research] = db::read_scope([&](db::Session& s) {
      auto p = s.get<models::Prospect>(prospect_id);
      if (!p) throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);
      return std::pair(std::move(*p), current_research(s, prospect_id));
    });
    if (!research) throw http::BadRequest(NO_RESEARCH_FOR_CHAT_DETAIL);
    return std::string(RESEARCH_CONTEXT_HEADING) +
           core::research::research_context_block(chat_contact(prospect), chat_research(*research));
  };
  std::string context = co_await runtime::run_blocking(std::move(first_unit));

  // The slot is taken where the cap is read, before the model is paid: concurrent chats cannot
  // all pass the test. Every failure after this gives it back, on the day it was taken.
  const std::string today = local_calendar_date(core::now_utc());
  auto take_slot = [&] {
    return db::session_scope([&](db::Session& s) -> std::optional<std::int64_t> {
      auto row = usage_row(s, prospect_id, today);
      if (row && row->count >= RESEARCH_CHAT_DAILY_CAP) return std::nullopt;
      if (!row) {
        row = models::ResearchChatUsage{.prospect_id = prospect_id, .day = today};
        row->count = 1;
        s.insert(*row);
      } else {
        row->count += 1;
        s.update(*row);
      }
      return row->count;
    });
  };
  const std::optional<std::int64_t> count = co_await runtime::run_blocking(std::move(take_slot));
  if (!count) throw http::TooManyRequests(cap_detail());

  std::exception_ptr failure;
  json::object answer;
  try {
    answer = co_await answer_chat(prospect_id, request, context, llm);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (runtime::is_cancellation(failure)) {
      give_back_slot(prospect_id, today);
    } else {
      auto give_back = [&] { give_back_slot(prospect_id, today); };
      co_await runtime::run_blocking(std::move(give_back));
    }
    std::rethrow_exception(failure);
  }
  answer["remaining"] = std::max<std::int64_t>(0, RESEARCH_CHAT_DAILY_CAP - *count);
  co_return answer;
}

}  // namespace vokmar::prospects
