#pragma once
// Runs the outgoing client's transfers without a thread per transfer: one thread of its own
// drives every started transfer through one libcurl multi handle (curl_multi_poll), so a call
// waiting on the network holds no worker thread and any number of calls may wait at once.
//
// Transfers are handed over under a lock and the driver is woken (curl_multi_wakeup); libcurl's
// callbacks of a transfer and its `done` run on the driver's thread.

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vokmar::net {

class TransferDriver {
 public:
  // Called once, on the driver's thread, with libcurl's result of the transfer, after the handle
  // has left the driver. It must not throw, and should return quickly: other transfers wait.
  using Done = std::function<void(CURLcode)>;

  TransferDriver();
  TransferDriver(const TransferDriver&) = delete;
  TransferDriver& operator=(const TransferDriver&) = delete;
  // Stops the thread; transfers still running end with CURLE_ABORTED_BY_CALLBACK.
  ~TransferDriver();

  // Starts the transfer of `handle` (an easy handle set up and not yet performed), which must stay
  // valid until `done` has been called. Any thread.
  void start(CURL* handle, Done done);

 private:
  struct Started {
    CURL* handle;
    Done done;
  };
  void run();

  CURLM* multi_;
  std::mutex mu_;
  std::vector<Started> arriving_;
  bool stopping_ = false;
  std::thread thread_;
};

// The process-wide driver, started on first use and never torn down (its thread may still be
// finishing transfers while the process exits).
TransferDriver& transfer_driver();

}  // namespace vokmar::net
