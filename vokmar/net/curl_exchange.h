#pragma once
// One exchange of the outgoing HTTP client set up on a libcurl easy handle: the request's options,
// the answer being read and the phase time-outs. The same exchange can be performed blocking
// (curl_easy_perform) or handed to the transfer driver; `finish` turns libcurl's result into the
// answer or the client's error either way.
//
// The request is checked when the exchange is made; the easy handle is set up by `open`, on the
// thread that performs the transfer (for the driver: its own thread, not the caller's).

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "vokmar/net/http_client.h"

namespace vokmar::net {

class CurlExchange {
 public:
  // Throws HttpTransportError for a request libcurl cannot carry.
  CurlExchange(HttpRequest request, const HttpClientOptions& options);
  ~CurlExchange();
  CurlExchange(const CurlExchange&) = delete;
  CurlExchange& operator=(const CurlExchange&) = delete;

  // The easy handle with every option of the exchange set, or null when libcurl cannot make one
  // (`finish` then reports it). Once.
  CURL* open();
  // The answer, or HttpTransportError for a failed exchange (`rc` is libcurl's result). Once.
  HttpResponse finish(CURLcode rc);
  // After a failed transfer: whether the whole request, body included, had been written.
  bool request_went_out() const;

  // Read state, touched only by libcurl's callbacks on the thread that runs the transfer.
  struct Progress {
    HttpResponse response;
    std::size_t max_body = 0;
    bool body_too_large = false;
    // Set when the request keeps only the first bytes of the body.
    std::size_t keep_body = 0;
    bool keep_body_set = false;
    bool body_cut = false;
    // The connection guard of the client (none: every address), and whether it refused one.
    const std::function<bool(const ConnectTarget&)>* allow_connection = nullptr;
    bool address_refused = false;
    std::chrono::milliseconds idle_timeout{0};
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t last_down = -1;
    curl_off_t last_up = -1;
    bool idle_expired = false;
  };

 private:
  HttpRequest request_;
  HttpClientOptions options_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  curl_slist* resolve_ = nullptr;
  Progress progress_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
};

}  // namespace vokmar::net
