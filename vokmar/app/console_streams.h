#pragma once
// Standard output and error as the entry writes to them: while a ConsoleStreams lives,
// std::cout and std::cerr pass their text through console_text (a byte that is no character
// becomes "?") and write it under the process's standard-stream locks.

#include <streambuf>
#include <string>

namespace vokmar::app {

class ConsoleBuffer : public std::streambuf {
 public:
  // `to_stderr`: standard error, else standard output.
  explicit ConsoleBuffer(bool to_stderr) : to_stderr_(to_stderr) {}
  ~ConsoleBuffer() override { sync(); }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes the complete lines held; a character is never cut, as no UTF-8 sequence holds '\n'.
  void write_lines();
  void write(std::string_view text);

  bool to_stderr_;
  std::string pending_;
};

class ConsoleStreams {
 public:
  ConsoleStreams();
  ConsoleStreams(const ConsoleStreams&) = delete;
  ConsoleStreams& operator=(const ConsoleStreams&) = delete;
  ~ConsoleStreams();

 private:
  ConsoleBuffer out_{false};
  ConsoleBuffer err_{true};
  std::streambuf* previous_out_;
  std::streambuf* previous_err_;
};

}  // namespace vokmar::app
