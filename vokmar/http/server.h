#pragma once
// The HTTP/1.1 server: one event loop thread does every accept, read and write; the application
// hands plain handlers to the worker pool. Keep-alive, limits on header and body size and on the
// body bytes held by all requests together, a 400 for a request that cannot be parsed or is
// framed ambiguously, and a graceful stop (no new connections, requests in flight finish, idle
// connections and bodies still arriving close, then the application's shutdown hook runs). A
// request still in its handler after the graceful time-out has its connection closed and is left
// behind (runtime::run_tasks_abandoned): the process then ends without waiting for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include "vokmar/runtime/coro.h"

#include "vokmar/http/application.h"
#include "vokmar/http/upload.h"

namespace vokmar::http {

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8000;
  std::uint32_t header_limit = 32 * 1024;
  std::uint64_t body_limit = 64ull * 1024 * 1024;
  std::uint64_t buffered_limit = 256ull * 1024 * 1024;  // body bytes held by all requests together
  std::chrono::seconds idle_timeout{75};   // keep-alive wait and slow headers
  std::chrono::seconds body_timeout{15};   // the longest a body may pause between two reads
  std::chrono::seconds write_timeout{120};
  std::chrono::milliseconds accept_pause{100};  // accepting rests this long when descriptors run out
  std::chrono::seconds graceful_timeout{30};  // how long requests in flight may take at stop
};

enum class ServeOutcome { stopped, startup_failed, listen_failed };

// One request and its answer, with what the connection does next.
struct Exchange {
  RequestContext ctx;
  Response response;
  bool head;         // a HEAD request: headers only
  unsigned version;  // the request's HTTP version, answered in kind
  bool keep_alive;   // the connection serves another request afterwards
};

class Server {
 public:
  Server(boost::asio::io_context& loop, Application& app, ServerOptions options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The server's whole life on the loop: the application's start-up hook, then listening and
  // serving until stop(), then the drain and the shutdown hook (also after a failed listen).
  boost::asio::awaitable<ServeOutcome> run();
  // Asks the server to stop; callable from any thread, any number of times.
  void stop();
  // The bound port once listening, 0 before.
  unsigned short port() const { return bound_port_; }
  // Called on the loop once the socket listens, with the bound port.
  std::function<void(unsigned short)> on_listening;

 private:
  // Deadlines are checked by one sweeping timer rather than a timer per read and write: arming
  // a timer costs a system call, which every request would pay twice.
  struct Connection {
    boost::asio::ip::tcp::socket* socket;
    bool idle;                                                        // waiting for a request: closed at stop
    bool reading_body;                                                // a body on its way: closed at stop
    std::uint64_t buffered;                                           // body bytes counted against the limit
    std::shared_ptr<boost::asio::cancellation_signal> stream_cancel;  // set while streaming
    std::chrono::steady_clock::time_point deadline;
  };

  using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
  using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  using UploadParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
  // What reading a request produced: the request, and for an upload route its form.
  struct ReadRequest {
    HttpRequest request;
    std::shared_ptr<UploadedForm> form;
  };
  enum class Written { ok, failed, not_sent };
  // How reading a request ended: a request ready (nothing set), a refusal to answer before
  // closing, or an error that ends the connection (answered when it is a parse error).
  struct ReadOutcome {
    boost::system::error_code ec;
    unsigned refuse_status = 0;
    const char* refuse_detail = nullptr;
    // Set for a refusal of a request whose head was read (the body budget's 503): the access log
    // line it gets, timed from the end of the head.
    std::string access_method;
    std::string access_path;
    std::chrono::steady_clock::time_point head_read{};
  };

  boost::asio::awaitable<void> accept_loop();
  // Accepts the connections waiting in the backlog without waiting; the error that stopped it.
  boost::system::error_code accept_waiting();
  // One connection: read a request, answer it, write the answer, until the connection ends.
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket);
  // Reads one request; the error that ended the reading, none when a request is ready.
  boost::asio::awaitable<ReadOutcome> read_request(boost::asio::ip::tcp::socket& stream,
                                                   boost::beast::flat_buffer& buffer, ReadRequest& out,
                                                   std::uint64_t id);
  // Streams an upload route's body into its form, within the route's caps.
  boost::asio::awaitable<ReadOutcome> read_upload(boost::asio::ip::tcp::socket& stream,
                                                  boost::beast::flat_buffer& buffer, UploadParser& parser,
                                                  std::uint64_t id, const UploadRules& rules, ReadRequest& out);
  // After the answer to an upload whose body was left unread: discard what still arrives for a
  // short while, so that the close does not reset the connection under the answer.
  boost::asio::awaitable<void> drain_unread_body(boost::asio::ip::tcp::socket& stream, std::uint64_t id);
  boost::asio::awaitable<ReadOutcome> read_body(boost::asio::ip::tcp::socket& stream,
                                                boost::beast::flat_buffer& buffer, RequestParser& parser,
                                                std::uint64_t id);
  // Counts the connection's body as `bytes` long; false when all requests together would then
  // hold more than the limit.
  bool hold_body_bytes(std::uint64_t id, std::uint64_t bytes);
  void release_body_bytes(std::uint64_t id);
  void set_reading_body(std::uint64_t id, bool reading);
  // The application's answer to a request; none when its target cannot be decoded. No socket I/O.
  boost::asio::awaitable<std::optional<Exchange>> answer(HttpRequest request, std::shared_ptr<UploadedForm> form);
  // Writes the answer (or streams it); not_sent when it could not be produced and the
  // connection was answered 500 instead.
  boost::asio::awaitable<Written> write_response(boost::asio::ip::tcp::socket& stream, std::uint64_t id,
                                                 Exchange& ex);
  // A short error answer that closes the connection.
  boost::asio::awaitable<void> send_error(boost::asio::ip::tcp::socket& stream, std::uint64_t id,
                                          unsigned status, const char* detail);
  boost::asio::awaitable<void> run_stream(std::uint64_t id, boost::asio::ip::tcp::socket& socket,
                                          const StreamProducer& producer);
  boost::asio::awaitable<void> sweep_loop();
  void set_deadline(std::uint64_t id, std::chrono::steady_clock::duration d);
  void begin_stop();
  void set_idle(std::uint64_t id, bool idle);

  boost::asio::io_context& loop_;
  Application& app_;
  ServerOptions options_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer stop_signal_;
  boost::asio::steady_timer drained_signal_;
  boost::asio::steady_timer sweep_timer_;
  boost::asio::steady_timer accept_pause_timer_;
  bool stopping_ = false;
  std::uint64_t buffered_total_ = 0;
  unsigned short bound_port_ = 0;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, Connection> connections_;
};

}  // namespace vokmar::http
