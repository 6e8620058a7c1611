#include "vokmar/imports/xls_reader.h"

#include <freexl.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "vokmar/core/ingestion/cell_text.h"
#include "vokmar/core/ingestion/errors.h"

namespace vokmar::imports {

using core::ingestion::SheetTable;
using core::ingestion::SheetTableBuilder;
using core::ingestion::SpreadsheetError;

namespace {

// The legacy workbook library reads past its buffers on some damaged files (found by fuzzing:
// stack underflows in its string conversion, wild reads in its record walk). It therefore runs in
// a child process of its own, which sends the cells back over a pipe: a file that crashes it, or
// keeps it busy past the deadline, is a damaged file and never takes the application down.
constexpr auto READ_DEADLINE = std::chrono::seconds(120);

// What the child sends: one status byte, then (for `status_ok`) rows and columns, then per cell one
// kind byte and its value; a run of empty cells in a row is one kind byte and the run's length.
enum Status : unsigned char { status_ok = 0, status_damaged = 1 };
enum CellKind : unsigned char { cell_empty = 0, cell_integer = 1, cell_real = 2, cell_date = 3, cell_text = 4 };

struct Closer {
  void operator()(const void* handle) const { freexl_close(handle); }
};

[[noreturn]] void throw_damaged() { throw SpreadsheetError("File .xls non valido o danneggiato"); }

// --- child side: plain writes, no exceptions, ends with _exit ---

// Buffered writes to the pipe: a sheet may hold millions of empty cells of one byte each.
class ChildOut {
 public:
  explicit ChildOut(int fd) : fd_(fd) {}

  bool write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      if (used_ == sizeof buffer_ && !flush()) return false;
      const std::size_t n = std::min(size, sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, p, n);
      used_ += n;
      p += n;
      size -= n;
    }
    return true;
  }

  bool flush() {
    const char* p = buffer_;
    while (used_ > 0) {
      ssize_t n = ::write(fd_, p, used_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      used_ -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::size_t used_ = 0;
  char buffer_[64 * 1024];
};

template <class T>
bool put(ChildOut& out, T value) {
  return out.write(&value, sizeof value);
}

bool put_text(ChildOut& out, CellKind kind, const char* s) {
  const std::uint32_t len = s ? static_cast<std::uint32_t>(std::strlen(s)) : 0;
  return put(out, kind) && put(out, len) && out.write(s, len);
}

// Sends what is buffered and ends the child.
[[noreturn]] void finish(ChildOut& out, int code) { ::_exit(out.flush() ? code : 1); }

[[noreturn]] void child_read(const std::string& path, int fd, std::size_t max_columns, std::size_t max_rows) {
  static ChildOut out(fd);  // static: the buffer stays off the stack
  const void* raw = nullptr;
  if (freexl_open(path.c_str(), &raw) != FREEXL_OK || !raw || freexl_select_active_worksheet(raw, 0) != FREEXL_OK) {
    put(out, status_damaged);
    finish(out, 0);
  }
  unsigned int rows = 0;
  unsigned short columns = 0;
  if (freexl_worksheet_dimensions(raw, &rows, &columns) != FREEXL_OK) {
    put(out, status_damaged);
    finish(out, 0);
  }
  if (!put(out, status_ok) || !put(out, std::uint32_t{rows}) || !put(out, std::uint16_t{columns})) ::_exit(1);
  // Past the limits the parent refuses the file at once: no cell is worth sending.
  if (columns > max_columns || rows > max_rows + 1) finish(out, 0);
  for (unsigned int r = 0; r < rows; ++r) {
    std::uint16_t empties = 0;  // empty cells not sent yet: a run is sent as one count
    auto send_empties = [&] {
      const bool sent = empties == 0 || (put(out, cell_empty) && put(out, empties));
      empties = 0;
      return sent;
    };
    for (unsigned short c = 0; c < columns; ++c) {
      FreeXL_CellValue cell;
      if (freexl_get_cell_value(raw, r, c, &cell) != FREEXL_OK) finish(out, 1);
      const bool empty = cell.type != FREEXL_CELL_INT && cell.type != FREEXL_CELL_DOUBLE &&
                         cell.type != FREEXL_CELL_DATE && cell.type != FREEXL_CELL_TEXT &&
                         cell.type != FREEXL_CELL_SST_TEXT && cell.type != FREEXL_CELL_DATETIME &&
                         cell.type != FREEXL_CELL_TIME;
      if (empty) {
        ++empties;
        continue;
      }
      bool sent = send_empties();
      switch (cell.type) {
        case FREEXL_CELL_INT:
          sent = sent && put(out, cell_integer) && put(out, static_cast<std::int64_t>(cell.value.int_value));
          break;
        case FREEXL_CELL_DOUBLE:
          sent = sent && put(out, cell_real) && put(out, cell.value.double_value);
          break;
        case FREEXL_CELL_DATE:
          sent = sent && put_text(out, cell_date, cell.value.text_value);
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
          sent = sent && put_text(out, cell_text, cell.value.text_value);
          break;
      }
      if (!sent) ::_exit(1);
    }
    if (!send_empties()) ::_exit(1);
  }
  finish(out, 0);
}

// --- parent side ---

// Reads the child's answer within the deadline; false when it ends early or time runs out.
class AnswerReader {
 public:
  AnswerReader(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  bool read(void* out, std::size_t size) {
    char* p = static_cast<char*>(out);
    while (size > 0) {
      if (pos_ == end_ && !fill()) return false;
      const std::size_t n = std::min(size, end_ - pos_);
      std::memcpy(p, buffer_ + pos_, n);
      pos_ += n;
      p += n;
      size -= n;
    }
    return true;
  }
  template <class T>
  bool get(T& value) {
    return read(&value, sizeof value);
  }

 private:
  bool fill() {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  char buffer_[64 * 1024];
  std::size_t pos_ = 0, end_ = 0;
};

// Ends the child (it may still be running when the answer was cut short) and reaps it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

SheetTable read_xls(const std::string& path, const XlsOptions& options) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) throw SpreadsheetError("Impossibile aprire il file");
  if (size > options.max_file_bytes)
    throw SpreadsheetError(fmt::format("File troppo grande (massimo {} MB)", options.max_file_bytes >> 20));
  const auto& limits = options.sheet;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw SpreadsheetError("Impossibile aprire il file");
  Fd read_end{fds[0]}, write_end{fds[1]};
  const pid_t pid = ::fork();
  if (pid < 0) throw SpreadsheetError("Impossibile aprire il file");
  if (pid == 0) {
    ::close(fds[0]);
    child_read(path, fds[1], limits.max_columns, limits.max_rows);
  }
  Child child(pid);
  ::close(write_end.fd);
  write_end.fd = -1;
  AnswerReader in(read_end.fd, std::chrono::steady_clock::now() + READ_DEADLINE);

  unsigned char status = status_damaged;
  if (!in.get(status) || status != status_ok) throw_damaged();
  std::uint32_t rows = 0;
  std::uint16_t columns = 0;
  if (!in.get(rows) || !in.get(columns)) throw_damaged();
  if (columns > limits.max_columns)
    throw SpreadsheetError(fmt::format("Il file ha troppe colonne (massimo {})", limits.max_columns));
  if (rows > limits.max_rows + 1)
    throw SpreadsheetError(fmt::format("Il file ha troppe righe (massimo {})", limits.max_rows));

  SheetTableBuilder builder(limits);
  builder.take_header_from_first_row();
  std::string text;
  for (std::uint32_t r = 0; r < rows; ++r) {
    builder.begin_row();
    for (std::uint16_t c = 0; c < columns; ++c) {
      unsigned char kind = cell_empty;
      if (!in.get(kind)) throw_damaged();
      switch (kind) {
        case cell_integer: {
          std::int64_t v = 0;
          if (!in.get(v)) throw_damaged();
          text = fmt::format("{}", v);
          break;
        }
        case cell_real: {
          double v = 0;
          if (!in.get(v)) throw_damaged();
          text = core::ingestion::number_text(v);
          break;
        }
        case cell_date:
        case cell_text: {
          std::uint32_t len = 0;
          if (!in.get(len)) throw_damaged();
          text.resize(len);
          if (!in.read(text.data(), len)) throw_damaged();
          // dates without a time of day are written like every other date: with 00:00:00
          if (kind == cell_date) text = core::ingestion::iso_date_text(text);
          break;
        }
        case cell_empty: {
          std::uint16_t run = 0;
          if (!in.get(run) || run == 0 || run > columns - c) throw_damaged();
          c = static_cast<std::uint16_t>(c + run - 1);
          continue;
        }
        default:
          throw_damaged();
      }
      builder.set_cell(c, text);
    }
    builder.end_row();
  }
  return builder.finish();
}

}  // namespace vokmar::imports
