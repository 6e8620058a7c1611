#pragma once
// The one place where a send run of a campaign begins, for the manual start and for the
// scheduled send: builds the run's live state, turns the send loop's reports into item statuses
// and events on the campaign's send channel, launches the run as a task on the event loop and
// closes the run's durable record when the task ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "vokmar/core/send_policy_words.h"
#include "vokmar/sending/send_state.h"
#include "vokmar/sending/service.h"

namespace vokmar::sending {

struct SendRunParams {
  std::string campaign_id;
  std::string actor_user_id;
  std::int64_t total = 0;
  // The durable row to close at the end; none for a dry run.
  std::optional<std::string> run_row_id;
  std::string origin = core::RUN_ORIGIN_MANUAL;
  bool mock = false;
  std::optional<std::int64_t> max_sends;
  bool override_throttle = false;
  // Seams of the send loop for tests.
  SendLoopHooks hooks;
};

// The send channel of a campaign on the broadcaster.
std::string send_channel(const std::string& campaign_id);

// Creates the run's task on `loop` (the caller's event loop, on its thread), then registers the
// state; nothing suspends between the two. The caller has checked that no run of the campaign is
// unfinished. Returns the registered state.
std::shared_ptr<SendRunState> start_send_run(const boost::asio::any_io_executor& loop, SendRunParams params);

// The progress callback of a run: the report on the state, then its specific event (if any),
// then "progress".
ProgressCallback send_progress_callback(std::shared_ptr<SendRunState> state);

}  // namespace vokmar::sending
