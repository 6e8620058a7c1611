#pragma once
// What a route handler answers: a status, headers and one of three bodies: bytes held in
// memory, a file streamed from disk, or a stream written piece by piece (server-sent events).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/json/value.hpp>
#include "vokmar/runtime/coro.h"

namespace vokmar::http {

// Sends the next piece of a streamed answer; false once the client is gone or the server is
// stopping, and the producer should then return. (The same type the run-event streams use.)
using StreamWriter = std::function<boost::asio::awaitable<bool>(std::string_view)>;
// Writes a streamed answer. It runs on the event loop and is cancelled (terminal cancellation at
// its next suspension) when the client goes away or the server stops.
using StreamProducer = std::function<boost::asio::awaitable<void>(const StreamWriter&)>;

struct FileBody {
  std::filesystem::path path;
  std::uintmax_t size = 0;
};

struct Response {
  unsigned status = 200;
  boost::beast::http::fields headers;
  std::string body;
  std::optional<FileBody> file;
  StreamProducer stream;

  // A JSON answer (Content-Type application/json).
  static Response json(const boost::json::value& value, unsigned status = 200);
  // The API's error body {"detail": detail}.
  static Response error(unsigned status, const boost::json::value& detail);
  static Response text(std::string body, std::string_view content_type, unsigned status = 200);
  // A file answer; the caller has checked that `path` is a regular file of `size` bytes.
  static Response from_file(FileBody file, std::string_view content_type, unsigned status = 200);
  // A streamed answer, sent with chunked transfer encoding; the connection closes after it.
  static Response streaming(std::string_view content_type, StreamProducer producer);
};

}  // namespace vokmar::http
