/*
 * Holds the helpers the transports share and the bookkeeping of messages a reply check could not
 * read. A ReplyRetryList copies the retries of the last check, and calls to failed and deferred
 * then build a new list beside them. An old entry reported through neither call drops out. finish
 * comes last, as it trims the new list and moves it out.
 */
#include "vokmar/core/mail/base.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {

bool never_transmitted(const std::optional<std::string>& error_code) noexcept {
  if (!error_code) return false;
  return std::find(ERR_CODES_NEVER_TRANSMITTED.begin(), ERR_CODES_NEVER_TRANSMITTED.end(), *error_code) !=
         ERR_CODES_NEVER_TRANSMITTED.end();
}

std::string body_preview(std::string_view text) {
  return std::string(text::head(text, REPLY_BODY_PREVIEW_MAX_CHARS));
}

std::string failure_text(const std::exception& e) { return exception_type_name(e) + ": " + e.what(); }

std::string failure_text(const std::exception_ptr& error) {
  return exception_type_name(error) + ": " + exception_message(error);
}


std::string mock_message_id(std::string_view tag) {
  const double seconds =
      std::chrono::duration<double>(now_utc().time_since_epoch()).count();
  std::string id = "<mock-";
  id += tag;
  id += text::py_float_repr(seconds);
  id += "@vokmar>";
  return id;
}

namespace {

// Both fields count: an entry named by UID leaves the id empty, and one named by id leaves the UID
// at 0.
bool same_message(const ReplyRetry& a, const ReplyRetry& b) { return a.uid == b.uid && a.id == b.id; }

}  // namespace

std::string retry_name(const ReplyRetry& message) { return message.id.empty() ? std::to_string(message.uid) : message.id; }

ReplyRetryList::ReplyRetryList(const ReplyCheckStart& start, Instant now)
    : old_(start.mark.retries),
      now_ms_(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()),
      pass_over_ms_(std::chrono::duration_cast<std::chrono::milliseconds>(start.pass_over_after).count()) {}

const ReplyRetry* ReplyRetryList::listed(const ReplyRetry& message) const {
  for (const ReplyRetry& r : old_)
    if (same_message(r, message)) return &r;
  // A non-null result points into old_, which stays unchanged after construction, so it lives as
  // long as this object.
  return nullptr;
}

bool ReplyRetryList::failed(ReplyRetry message) {
  if (const ReplyRetry* before = listed(message)) {
    // The stored counts replace whatever the caller filled in.
    message.failures = before->failures;
    message.first_failed_ms = before->first_failed_ms;
  } else {
    message.failures = 0;
    message.first_failed_ms = now_ms_;
  }
  ++message.failures;
  // Both limits must be reached. With the default hour, failures at minutes 0, 10 and 20 make
  // three but only 1200000 ms, so the message stays listed; a failure at minute 60 passes it over.
  if (message.failures >= REPLY_RETRY_CHECKS && now_ms_ - message.first_failed_ms >= pass_over_ms_) {
    skipped_.push_back(retry_name(message));
    return true;
  }
  next_.push_back(std::move(message));
  return false;
}

void ReplyRetryList::deferred(ReplyRetry message) {
  if (const ReplyRetry* before = listed(message)) {
    // The failure count stays as it was, since the message was not tried.
    next_.push_back(*before);
    return;
  }
  message.failures = 0;
  message.first_failed_ms = now_ms_;
  next_.push_back(std::move(message));
}

std::vector<ReplyRetry> ReplyRetryList::finish(std::vector<std::string>& skipped) {
  if (next_.size() > REPLY_RETRY_MAX) {
    // The oldest first failures go first.
    std::stable_sort(next_.begin(), next_.end(),
                     [](const ReplyRetry& a, const ReplyRetry& b) { return a.first_failed_ms < b.first_failed_ms; });
    const std::size_t over = next_.size() - REPLY_RETRY_MAX;
    // With 103 entries the first 3 are named here, before the erase removes them.
    for (std::size_t i = 0; i < over; ++i) skipped_.push_back(retry_name(next_[i]));
    next_.erase(next_.begin(), next_.begin() + static_cast<std::ptrdiff_t>(over));
  }
  // Appends, so names already in the caller's list are kept.
  skipped.insert(skipped.end(), skipped_.begin(), skipped_.end());
  skipped_.clear();
  return std::move(next_);
}

}  // namespace vokmar::core::mail
