#include "vokmar/style/analysis.h"

#include <exception>

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "vokmar/core/llm/error_log.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/runtime/background_task.h"
#include "vokmar/runtime/run_tasks.h"
#include "vokmar/style/analyzer.h"

namespace vokmar::style {

namespace asio = boost::asio;
namespace log = core::log;

bool AnalysisStatusTable::begin(const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto [it, inserted] = entries_.try_emplace(user_id, STATUS_RUNNING);
  if (inserted) return true;
  if (it->second == STATUS_RUNNING) return false;
  it->second = STATUS_RUNNING;
  return true;
}

void AnalysisStatusTable::set(const std::string& user_id, std::string entry) {
  std::lock_guard lock(mu_);
  entries_[user_id] = std::move(entry);
}

std::optional<std::string> AnalysisStatusTable::get(const std::string& user_id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(user_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void AnalysisStatusTable::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

AnalysisStatusTable& analysis_status() {
  static AnalysisStatusTable table;
  return table;
}

asio::awaitable<void> run_analysis(std::string user_id, std::shared_ptr<core::llm::LLMClient> llm) {
  AnalysisStatusTable& table = analysis_status();
  // The outcome is read outside the handlers: a coroutine cannot suspend inside one, and none of
  // the three writes below needs to.
  std::exception_ptr failure;
  try {
    co_await analyze_style(user_id, std::move(llm));
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancelled at shutdown: whatever the analysis ended with, it is no outcome of its own.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return;
  if (!failure) {
    table.set(user_id, STATUS_DONE);
    log::info("style.analyze.background.done", {{"user_id", log::user_text(user_id)}});
    co_return;
  }
  if (runtime::is_cancellation(failure)) co_return;
  try {
    std::rethrow_exception(failure);
  } catch (const core::ValueError& e) {
    table.set(user_id, std::string(STATUS_ERROR_PREFIX) + e.what());
    log::warning("style.analyze.background.error", {{"user_id", log::user_text(user_id)}, {"error", std::string(e.what())}});
  } catch (const core::llm::APIError& e) {
    table.set(user_id, std::string(STATUS_ERROR_PREFIX) + core::llm::humanize_llm_error(e).second);
    // Never the provider's own text: it may echo the e-mails being analysed.
    core::log::Event fields{{"user_id", log::user_text(user_id)}};
    for (auto& field : core::llm::llm_error_log_fields(e)) fields.push_back(std::move(field));
    log::warning("style.analyze.background.llm_error", std::move(fields));
  } catch (const std::exception& e) {
    table.set(user_id, std::string(STATUS_ERROR_PREFIX) + e.what());
    log::error("style.analyze.background.exception", {{"user_id", log::user_text(user_id)}, {"error", std::string(e.what())}});
  } catch (...) {
    table.set(user_id, STATUS_ERROR_PREFIX);
    log::error("style.analyze.background.exception", {{"user_id", log::user_text(user_id)}, {"error", ""}});
  }
}

void schedule_analysis(asio::any_io_executor ex, std::string user_id, std::shared_ptr<core::llm::LLMClient> llm) {
  // A run like the others: shutdown cancels it and waits for it a bounded time, then leaves it
  // behind inside its model call.
  try {
    runtime::start_run_task(ex, "style_analysis", run_analysis(user_id, std::move(llm)));
  } catch (const runtime::ShuttingDownError& e) {
    analysis_status().set(user_id, std::string(STATUS_ERROR_PREFIX) + e.what());
    throw;
  }
}

}  // namespace vokmar::style
