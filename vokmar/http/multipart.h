#pragma once
// Streaming reader of multipart/form-data request bodies (RFC 7578 over RFC 2046): fed the body in
// chunks as they arrive, it hands each part's headers and then its data, piece by piece, to a
// sink. It holds at most the unread rest of one chunk plus a small carry-over (the bytes that may
// begin a delimiter, or one part's header block up to its cap); only a collecting sink keeps part
// data, within the per-part cap.
//
// Line ends must be CRLF, as the form-data format requires: a body written with bare LF line ends
// is malformed. Text that merely resembles a delimiter ("--boundary" not at the start of a line, or
// followed by anything other than "--", blanks or CRLF) is part data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/errors.h"

namespace vokmar::http {

// Any failure of a multipart body.
VOKMAR_DECLARE_ERROR(MultipartError, core::ValueError);
// The body is not a well-formed multipart/form-data body: no or bad boundary, cut short, missing
// closing delimiter, bad part headers, bare LF line ends. Answered as a bad request.
VOKMAR_DECLARE_ERROR(MultipartMalformed, MultipartError);

// Which cap a body went over.
enum class MultipartLimit { part_size, total_size, parts, header_size };

// The body goes over one of the caller's caps. Answered as "payload too large" (or the route's own
// size text); `limit()` tells which cap.
class MultipartTooLarge : public MultipartError {
 public:
  MultipartTooLarge(MultipartLimit limit, const std::string& what) : MultipartError(what), limit_(limit) {}
  const char* type_name() const noexcept override { return "MultipartTooLarge"; }
  MultipartLimit limit() const noexcept { return limit_; }

 private:
  MultipartLimit limit_;
};

struct MultipartLimits {
  // Bytes of one part's data.
  std::uint64_t max_part_size = 0;
  // Bytes of the whole body as received (preamble, headers and epilogue included).
  std::uint64_t max_total_size = 0;
  std::size_t max_parts = 32;
  // Bytes of one part's header block.
  std::size_t max_header_size = 16 * 1024;
};

struct PartHeaders {
  // `name` of the Content-Disposition header ("form-data" is required).
  std::string name;
  // `filename*` (RFC 2231/5987, UTF-8 or ISO-8859-1, continuations joined) when present and
  // decodable, else `filename`; absent for a plain field. UTF-8, invalid bytes replaced. Never a
  // safe path: callers use at most its extension.
  std::optional<std::string> filename;
  // The part's Content-Type as sent, trimmed; empty when absent.
  std::string content_type;
};

// Receives the parts of one body, in order: begin, zero or more data pieces, end.
class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  virtual void on_part_begin(const PartHeaders& headers) = 0;
  virtual void on_part_data(std::string_view data) = 0;
  virtual void on_part_end() = 0;
};

class MultipartParser {
 public:
  // `boundary` as returned by multipart_boundary(); the sink must outlive the parser.
  MultipartParser(std::string_view boundary, const MultipartLimits& limits, MultipartSink& sink);

  // Reads the next chunk of the body. Throws MultipartTooLarge or MultipartMalformed (and passes
  // on what the sink throws); after a failure every further call throws again.
  void feed(std::string_view chunk);
  // The body has ended: throws MultipartMalformed unless the closing delimiter was read.
  void finish();

  // True once the closing delimiter has been read (whatever follows is ignored).
  bool complete() const noexcept { return state_ == State::epilogue; }
  std::size_t parts() const noexcept { return parts_; }

 private:
  enum class State { preamble, headers, data, epilogue, failed };

  void run();
  bool scan_for_delimiter(bool emit);
  bool read_headers();
  void emit_data(std::string_view data);
  [[noreturn]] void fail_malformed(const char* what);
  [[noreturn]] void fail_too_large(MultipartLimit limit, const char* what);

  std::string delimiter_;  // CRLF "--" boundary
  MultipartLimits limits_;
  MultipartSink& sink_;
  State state_ = State::preamble;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t part_bytes_ = 0;
  std::size_t parts_ = 0;
  bool failed_too_large_ = false;
  MultipartLimit failed_limit_ = MultipartLimit::total_size;
};

// The boundary of a request's Content-Type "multipart/form-data; boundary=...": 1 to 70 characters
// of the set RFC 2046 allows, not ending in a blank. Throws MultipartMalformed for another media
// type or a missing or bad boundary.
std::string multipart_boundary(std::string_view content_type);

// A sink that keeps every part in memory (each within the parser's per-part cap).
struct FormPart {
  PartHeaders headers;
  std::string data;
};
class FormCollector final : public MultipartSink {
 public:
  void on_part_begin(const PartHeaders& headers) override;
  void on_part_data(std::string_view data) override;
  void on_part_end() override {}

  const std::vector<FormPart>& parts() const noexcept { return parts_; }
  std::vector<FormPart> take() { return std::move(parts_); }
  // The first part named `name`, or nullptr.
  const FormPart* find(std::string_view name) const noexcept;

 private:
  std::vector<FormPart> parts_;
};

}  // namespace vokmar::http
