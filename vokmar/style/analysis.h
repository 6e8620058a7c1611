#pragma once
// The background analysis: one task per accepted start, and the in-memory status of each
// operator's last analysis (no entry, "running", "done" or "error:" and a message). The table is
// shared by the event loop (start, task) and the worker threads (status route) under one mutex.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "vokmar/core/llm/client.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::style {

inline constexpr const char* STATUS_RUNNING = "running";
inline constexpr const char* STATUS_DONE = "done";
inline constexpr const char* STATUS_ERROR_PREFIX = "error:";

class AnalysisStatusTable {
 public:
  // Sets the entry to "running" unless it is "running" already; true when it did. The test and
  // the write are one step, so two starts for one operator never both succeed.
  bool begin(const std::string& user_id);
  void set(const std::string& user_id, std::string entry);
  std::optional<std::string> get(const std::string& user_id) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> entries_;
};

// The table of the process.
AnalysisStatusTable& analysis_status();

// Runs the analysis for `user_id` (with `llm`, none: the process-wide client) and records its end
// in the table: "done", or "error:" and the message (the invalid-input text, the humanised text of
// a model-service error, or any other failure's own text), each written before its log event.
// Never fails; a cancellation ends it without touching the table.
boost::asio::awaitable<void> run_analysis(std::string user_id, std::shared_ptr<core::llm::LLMClient> llm = nullptr);

// Starts run_analysis(user_id) as a run on `ex` (runtime/run_tasks.h: shutdown cancels it and
// waits for it a bounded time); it begins once the caller has yielded. Throws
// runtime::ShuttingDownError, recording it as the analysis' error, once shutdown has begun.
void schedule_analysis(boost::asio::any_io_executor ex, std::string user_id,
                       std::shared_ptr<core::llm::LLMClient> llm = nullptr);

}  // namespace vokmar::style
