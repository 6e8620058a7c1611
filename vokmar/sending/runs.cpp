#include "vokmar/sending/runs.h"

#include "vokmar/core/log/log.h"
#include "vokmar/core/send_policy_words.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/sending.h"

namespace vokmar::sending {

std::int64_t mark_interrupted_runs() {
  std::int64_t count = db::session_scope([](db::Session& s) {
    auto running = s.select<models::SendRun>("WHERE status = ?", std::string(core::RUN_RUNNING));
    for (auto& run : running) {
      run.status = core::RUN_INTERRUPTED;
      run.finished_at = models::now();
      s.update(run);
    }
    return static_cast<std::int64_t>(running.size());
  });
  if (count > 0) core::log::warning("send_runs.marked_interrupted", {{"count", count}});
  return count;
}

}  // namespace vokmar::sending
