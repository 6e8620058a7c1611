#pragma once
// The site fetcher's way to the network: one GET of an address, redirects followed (20 at most),
// the body cut at a number of bytes after the content coding is undone. The answer carries the
// final address, status and content type; an exchange that fails (no connection, an address that
// may not be reached, a time-out, a protocol error, too many redirects, a coding that cannot be
// undone) is one error type. The network side lives in vokmar/scout/; tests answer through fakes.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "vokmar/core/errors.h"

namespace vokmar::core::scout {

// A failed exchange of the page client.
VOKMAR_DECLARE_ERROR(PageRequestError, Error);

struct PageRequest {
  std::string url;         // absolute http or https address
  std::string user_agent;  // the "User-Agent" header
  std::size_t max_bytes = 0;  // the most body bytes kept; the rest is never read
};

struct PageAnswer {
  int status = 0;
  std::string url;                          // the final address after redirects
  std::optional<std::string> content_type;  // the final answer's Content-Type, none without one
  std::string body;                         // at most the request's max_bytes

  bool operator==(const PageAnswer&) const = default;
};

class PageClient {
 public:
  virtual ~PageClient() = default;
  // The answer, whatever its status; throws PageRequestError for a failed exchange. Must accept
  // concurrent calls.
  virtual boost::asio::awaitable<PageAnswer> get(PageRequest request) = 0;
  // The client for the requests of one site visit: it may keep connections open from one request
  // to the next, and closes them once it is let go. None: the visit uses this client.
  virtual std::shared_ptr<PageClient> for_visit() { return nullptr; }
};

}  // namespace vokmar::core::scout
