#pragma once
// An IMAP answer held in memory, read as a connection would deliver it: a line ends at "\n" (a
// "\r" before it is dropped), a literal is taken byte for byte, and running out is a protocol
// error. For readers of answers that did not come over a socket (tests, fuzzing).

#include <cstddef>
#include <string>
#include <string_view>

#include "vokmar/net/imap_client.h"

namespace vokmar::net {

class ImapBufferSource final : public ImapAnswerSource {
 public:
  explicit ImapBufferSource(std::string_view data) : data_(data) {}
  std::string read_line(std::size_t max_bytes) override {
    const std::size_t nl = data_.find('\n', pos_);
    if (nl == std::string::npos) throw ImapProtocolError("end of stream");
    if (nl - pos_ > max_bytes) throw ImapProtocolError("line too long");
    std::string line = data_.substr(pos_, nl - pos_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos_ = nl + 1;
    return line;
  }
  void read_exact(std::size_t count, std::string& out) override {
    if (data_.size() - pos_ < count) throw ImapProtocolError("end of stream");
    out.append(data_, pos_, count);
    pos_ += count;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace vokmar::net
