#pragma once
// A small blocking HTTP/1.1 client for tests: one request per connection, or raw bytes.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace vokmar::testing {

struct HttpResult {
  unsigned status = 0;
  boost::beast::http::fields headers;
  std::string body;
  bool has(std::string_view name) const { return headers.find(name) != headers.end(); }
  std::string header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

inline HttpResult read_response(boost::asio::ip::tcp::socket& socket, bool head = false) {
  boost::beast::flat_buffer buffer;
  boost::beast::http::response_parser<boost::beast::http::string_body> parser;
  parser.body_limit(256 * 1024 * 1024);
  parser.skip(head);
  boost::beast::http::read(socket, buffer, parser);
  HttpResult r;
  r.status = parser.get().result_int();
  for (const auto& f : parser.get()) r.headers.insert(f.name_string(), f.value());
  r.body = parser.get().body();
  return r;
}

inline boost::asio::ip::tcp::socket connect_to(boost::asio::io_context& io, unsigned short port) {
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

// Sends one request; Host is 127.0.0.1:<port> unless `headers` gives one.
inline HttpResult http_request(unsigned short port, std::string method, std::string target,
                               const Headers& headers = {}, std::string body = {}) {
  boost::asio::io_context io;
  auto socket = connect_to(io, port);
  boost::beast::http::request<boost::beast::http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  bool host_given = false;
  for (const auto& [k, v] : headers) {
    req.insert(k, v);
    if (boost::beast::iequals(k, "Host")) host_given = true;
  }
  if (!host_given) req.set(boost::beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  req.keep_alive(false);
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.body() = std::move(body);
    req.prepare_payload();
  }
  boost::beast::http::write(socket, req);
  return read_response(socket, method == "HEAD");
}

inline HttpResult http_get(unsigned short port, std::string target, const Headers& headers = {}) {
  return http_request(port, "GET", std::move(target), headers);
}

// Writes raw bytes and reads one response.
inline HttpResult http_raw(unsigned short port, const std::string& bytes) {
  boost::asio::io_context io;
  auto socket = connect_to(io, port);
  boost::asio::write(socket, boost::asio::buffer(bytes));
  return read_response(socket);
}

// A multipart/form-data body with the boundary "XBOUNDARY": each part is (name, filename or none,
// content type or empty, data).
struct FormPartFields {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
};
inline constexpr const char* FORM_CONTENT_TYPE = "multipart/form-data; boundary=XBOUNDARY";
inline std::string multipart_body(const std::vector<FormPartFields>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += "--XBOUNDARY\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) out += "; filename=\"" + *p.filename + "\"";
    out += "\r\n";
    if (!p.content_type.empty()) out += "Content-Type: " + p.content_type + "\r\n";
    out += "\r\n" + p.data + "\r\n";
  }
  return out + "--XBOUNDARY--\r\n";
}

// Sends a request whose body may be refused before it is all sent, as a browser does: the body
// goes in pieces, sending stops when the server stops reading, and the answer is read either way.
// `body_sent`, when given, receives the number of body bytes the server's side took before the
// answer came (all of them when the server answered only after the whole body).
inline HttpResult http_upload(unsigned short port, const std::string& method, const std::string& target,
                              const Headers& headers, const std::string& body, std::size_t* body_sent = nullptr) {
  boost::asio::io_context io;
  auto socket = connect_to(io, port);
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(head));
  socket.non_blocking(true);
  std::size_t sent = 0;
  while (sent < body.size()) {
    boost::system::error_code ec;
    const std::size_t n = socket.write_some(
        boost::asio::buffer(body.data() + sent, std::min<std::size_t>(64 * 1024, body.size() - sent)), ec);
    if (ec == boost::asio::error::would_block) {
      // Wait until the server reads on or answers; once it answers, stop sending.
      pollfd pfd{.fd = socket.native_handle(), .events = POLLIN | POLLOUT, .revents = 0};
      if (::poll(&pfd, 1, 10000) <= 0 || (pfd.revents & (POLLIN | POLLERR | POLLHUP))) break;
      continue;
    }
    if (ec) break;
    sent += n;
  }
  socket.non_blocking(false);
  if (body_sent) *body_sent = sent;
  HttpResult r;
  try {
    r = read_response(socket);
  } catch (const std::exception&) {
    r.status = 0;
  }
  return r;
}

}  // namespace vokmar::testing
