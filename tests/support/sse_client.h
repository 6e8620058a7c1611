#pragma once
// A client of a server-sent-event stream of the server on `port`: once constructed, the server
// has answered the headers, so the client is subscribed.

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "tests/support/http_client.h"

namespace vokmar::testing {

// The names of the events of a stream's text, in order.
inline std::vector<std::string> sse_event_names(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find("event: "); at != std::string::npos; at = text.find("event: ", at + 1)) {
    const std::size_t end = text.find_first_of("\r\n", at);
    out.push_back(text.substr(at + 7, end - at - 7));
  }
  return out;
}

class SseClient {
 public:
  SseClient(unsigned short port, const std::string& target) : socket_(connect_to(io_, port)) {
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    boost::asio::write(socket_, boost::asio::buffer(req));
    read_until("\r\n\r\n");
  }
  // The text read so far, once it holds "done", "error" or `until`, or the server closed the
  // stream (or after a minute).
  std::string read_until(const std::string& until = "event: done") {
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text_.find(until) == std::string::npos && text_.find("event: done") == std::string::npos &&
           text_.find("event: error") == std::string::npos && !closed_ &&
           std::chrono::steady_clock::now() < deadline) {
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
      if (ec) {
        closed_ = true;
        break;
      }
      text_.append(buf, n);
    }
    return text_;
  }
  // The text read so far, once `what` occurs `n` times in it, or the server closed the stream (or
  // after a minute).
  std::string read_until_count(const std::string& what, std::size_t n) {
    auto count = [&] {
      std::size_t k = 0;
      for (auto at = text_.find(what); at != std::string::npos; at = text_.find(what, at + 1)) ++k;
      return k;
    };
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count() < n && !closed_ && std::chrono::steady_clock::now() < deadline) {
      boost::system::error_code ec;
      const std::size_t got = socket_.read_some(boost::asio::buffer(buf), ec);
      if (ec) {
        closed_ = true;
        break;
      }
      text_.append(buf, got);
    }
    return text_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string text_;
  bool closed_ = false;
};

}  // namespace vokmar::testing
