/*
 * Holds console text back until a line is complete, then filters and writes it. The buffer has no
 * put area, so all text arrives through overflow or xsputn and gathers in pending_. A newline
 * sends it on through write_lines, a flush through sync.
 */
#include "vokmar/app/console_streams.h"

#include <cstring>
#include <iostream>

#include "vokmar/core/text/console_text.h"
#include "vokmar/core/log/log.h"

namespace vokmar::app {

ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  pending_ += traits_type::to_char_type(ch);
  if (ch == '\n') write_lines();
  return ch;
}

std::streamsize ConsoleBuffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if (std::memchr(s, '\n', static_cast<std::size_t>(n))) write_lines();
  return n;
}

int ConsoleBuffer::sync() {
  write(pending_);
  pending_.clear();
  return 0;
}

void ConsoleBuffer::write_lines() {
  // Relies on the callers having seen a newline; text after the last one stays pending.
  const std::size_t end = pending_.rfind('\n') + 1;
  write(std::string_view(pending_).substr(0, end));
  pending_.erase(0, end);
}

void ConsoleBuffer::write(std::string_view text) {
  if (text.empty()) return;
  const std::string safe = core::text::console_text(text);
  if (to_stderr_)
    core::log::write_stderr(safe);
  else
    core::log::write_stdout(safe);
}

ConsoleStreams::ConsoleStreams()
    : previous_out_(std::cout.rdbuf(&out_)), previous_err_(std::cerr.rdbuf(&err_)) {}

ConsoleStreams::~ConsoleStreams() {
  // Flushed while the filtering buffers are still installed, so an unfinished last line goes out
  // through them too.
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(previous_out_);
  std::cerr.rdbuf(previous_err_);
}

}  // namespace vokmar::app
