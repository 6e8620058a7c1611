#pragma once
// Runs the outgoing client's transfers without a thread per transfer: one thread of its own
// drives every started transfer through one libcurl multi handle (curl_multi_poll), so a call
// waiting on the network holds no worker thread and any number of calls may wait at once.
//
// Transfers are handed over under a lock and the driver is woken (curl_multi_wakeup) when it may be
// waiting; the easy handle is set up, and libcurl's callbacks of a transfer and its `done` run, on
// the driver's thread, so the callers' threads (the event loop) do none of that work.

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vokmar::net {

class TransferDriver {
 public:
  // Called once, on the driver's thread, to set up the transfer: an easy handle ready to perform,
  // which must stay valid until `done` has been called, or null when none can be made. It must
  // not throw.
  using Open = std::function<CURL*()>;
  // Called once, on the driver's thread, with libcurl's result of the transfer, after the handle
  // has left the driver (CURLE_FAILED_INIT when `open` gave none). It must not throw, and should
  // return quickly: other transfers wait.
  using Done = std::function<void(CURLcode)>;

  TransferDriver();
  TransferDriver(const TransferDriver&) = delete;
  TransferDriver& operator=(const TransferDriver&) = delete;
  // Stops the thread; transfers still running end with CURLE_ABORTED_BY_CALLBACK.
  ~TransferDriver();

  // Starts the transfer that `open` sets up. Any thread.
  void start(Open open, Done done);

 private:
  struct Started {
    Open open;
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
