#include "vokmar/net/transfer_driver.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace vokmar::net {

namespace {

// The longest poll while transfers run: libcurl calls each transfer's progress function after
// every poll, which is where the idle time-out is seen (as with curl_easy_perform).
constexpr long BUSY_POLL_MS = 1000;
// With nothing to drive the thread sleeps until it is woken.
constexpr long IDLE_POLL_MS = 60000;

CURLM* new_multi() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_multi_init();
}

}  // namespace

TransferDriver::TransferDriver() : multi_(new_multi()) {
  if (multi_) thread_ = std::thread([this] { run(); });
}

TransferDriver::~TransferDriver() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (thread_.joinable()) {
    curl_multi_wakeup(multi_);
    thread_.join();
  }
  if (multi_) curl_multi_cleanup(multi_);
}

void TransferDriver::start(Open open, Done done) {
  bool refused;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    refused = stopping_ || !multi_;
    if (!refused) {
      // A transfer already waiting here has woken the driver, which has not taken it yet.
      wake = arriving_.empty();
      arriving_.push_back(Started{std::move(open), std::move(done)});
    }
  }
  if (refused) {
    done(CURLE_FAILED_INIT);
    return;
  }
  if (wake) curl_multi_wakeup(multi_);
}

void TransferDriver::run() {
  std::unordered_map<CURL*, Done> running;
  std::vector<Started> arrived;
  for (;;) {
    bool stopping;
    {
      std::lock_guard lock(mu_);
      stopping = stopping_;
      arrived.swap(arriving_);
    }
    for (Started& s : arrived) {
      if (stopping) {
        s.done(CURLE_ABORTED_BY_CALLBACK);
        continue;
      }
      CURL* handle = s.open();
      if (!handle) {
        s.done(CURLE_FAILED_INIT);
        continue;
      }
      const CURLMcode added = curl_multi_add_handle(multi_, handle);
      if (added != CURLM_OK) {
        s.done(added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
        continue;
      }
      running.emplace(handle, std::move(s.done));
    }
    arrived.clear();
    if (stopping) {
      for (auto& [handle, done] : running) {
        curl_multi_remove_handle(multi_, handle);
        done(CURLE_ABORTED_BY_CALLBACK);
      }
      return;
    }

    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The message is gone once its handle is removed: read it first.
      CURL* handle = msg->easy_handle;
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi_, handle);
      auto found = running.find(handle);
      if (found == running.end()) continue;
      Done done = std::move(found->second);
      running.erase(found);
      done(result);
    }

    long wait_ms = IDLE_POLL_MS;
    if (!running.empty()) {
      long due = -1;
      curl_multi_timeout(multi_, &due);
      wait_ms = due < 0 ? BUSY_POLL_MS : std::min(due, BUSY_POLL_MS);
    }
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

TransferDriver& transfer_driver() {
  static TransferDriver* driver = new TransferDriver();
  return *driver;
}

}  // namespace vokmar::net
