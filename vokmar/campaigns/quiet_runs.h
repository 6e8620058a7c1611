#pragma once
// Deletes that take send records with them must not run under a live run of the campaigns they
// touch: a mail in flight would be delivered with no record left to write its outcome in. The
// guard holds the send reservation of every campaign for its own life, so that no send start
// (nor scheduled fire) slips in between its test and the delete.

#include <memory>
#include <string>
#include <vector>

#include "vokmar/sending/send_state.h"

namespace vokmar::campaigns {

class QuietRuns {
 public:
  // 409 "Send già in esecuzione per questa campagna" when a send run of one of the campaigns is
  // live or starting; with `no_pipeline`, then 409 "Pipeline già in esecuzione per questa
  // campagna" when a pipeline run of one of them is live. Safe on any thread.
  QuietRuns(const std::vector<std::string>& campaign_ids, bool no_pipeline);
  QuietRuns(const QuietRuns&) = delete;
  QuietRuns& operator=(const QuietRuns&) = delete;

 private:
  std::vector<std::unique_ptr<sending::send_state::Reservation>> held_;
};

}  // namespace vokmar::campaigns
