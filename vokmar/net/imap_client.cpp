/*
 * Speaks the client side of IMAP over one MailConnection. A command is given a tag, written out,
 * and then a Source feeds the connection's lines and literal bytes to read_imap_answer, which
 * gathers untagged items until the line with that tag arrives. State holds what outlasts a single
 * command: the connection, the tag counter, the cached capabilities and the tags of queued
 * commands whose answers are still unread. Answers arrive on one stream, so command() and
 * fetch_each() first read off what queued commands are owed. Failures of the connection layer are
 * turned into the ImapError kinds on the way up.
 */
#include "vokmar/net/imap_client.h"
#include "vokmar/net/imap_answer_parts.h"
#include "vokmar/net/imap_fetch_answers.h"
#include "vokmar/net/imap_pool.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

namespace vokmar::net {

namespace asio = boost::asio;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_atom(char c) { return (c >= 'A' && c <= 'Z') || c == '-'; }

// Changes ASCII letters only and keeps the length, so offsets found in the result also fit the
// input; bytes from 0x80 up pass through untouched.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// The size of a literal announced at the end of `line` ("{123}", "{123+}", or the literal8
// "~{123}" of a BINARY item, read alike), or none.
std::optional<std::size_t> literal_size(std::string_view line, std::size_t max_literal) {
  // A literal announcement counts only at the very end of the line: "12 (BODY[] {5}" gives 5,
  // while "{5})" gives none.
  if (line.empty() || line.back() != '}') return std::nullopt;
  std::size_t end = line.size() - 1;
  if (end > 0 && line[end - 1] == '+') --end;
  std::size_t begin = end;
  while (begin > 0 && is_digit(line[begin - 1])) --begin;
  // Braces without digits, or digits without an opening brace, are ordinary text and not an error.
  if (begin == end || begin == 0 || line[begin - 1] != '{') return std::nullopt;
  std::size_t size = 0;
  for (std::size_t i = begin; i < end; ++i) {
    size = size * 10 + static_cast<std::size_t>(line[i] - '0');
    // Checked after each digit, so a long run of digits is refused as soon as it passes the limit
    // and does not first grow until it wraps.
    if (size > max_literal)
      throw ImapTooLargeError("the server announced a literal above " + std::to_string(max_literal) + " bytes");
  }
  return size;
}

// The keyword and the data of an untagged line's body (after "* "): "KEYWORD rest" or
// "number KEYWORD rest"; anything else is malformed.
std::pair<std::string, std::string> split_untagged(std::string_view body) {
  // A leading number is moved in front of the data: "12 FETCH (UID 7)" gives "FETCH" and "12 (UID
  // 7)", and "3 EXISTS" gives "EXISTS" and "3".
  std::size_t i = 0;
  while (i < body.size() && is_digit(body[i])) ++i;
  if (i > 0) {
    if (i >= body.size() || body[i] != ' ') throw ImapProtocolError("malformed answer: " + imap_excerpt(body));
    const std::string_view number = body.substr(0, i);
    std::string_view rest = body.substr(i + 1);
    std::size_t k = 0;
    while (k < rest.size() && is_upper_atom(upper_ascii(rest.substr(k, 1))[0])) ++k;
    if (k == 0) throw ImapProtocolError("malformed answer: " + imap_excerpt(body));
    std::string keyword = upper_ascii(rest.substr(0, k));
    std::string data(number);
    if (k < rest.size()) {
      if (rest[k] != ' ') throw ImapProtocolError("malformed answer: " + imap_excerpt(body));
      data += ' ';
      data += rest.substr(k + 1);
    }
    return {std::move(keyword), std::move(data)};
  }
  std::size_t k = 0;
  while (k < body.size() && is_upper_atom(upper_ascii(body.substr(k, 1))[0])) ++k;
  // The keyword must be followed by a blank or the end of the body; a bare "SEARCH" is valid and
  // gives empty data.
  if (k == 0 || (k < body.size() && body[k] != ' ')) throw ImapProtocolError("malformed answer: " + imap_excerpt(body));
  return {upper_ascii(body.substr(0, k)), std::string(k < body.size() ? body.substr(k + 1) : std::string_view{})};
}

// The names of a "[CAPABILITY a b c]" response code at the start of `text`, upper-cased; none
// when the text starts with no such code.
std::optional<std::vector<std::string>> capability_code(std::string_view text) {
  const std::string upper = upper_ascii(text);
  if (upper.rfind("[CAPABILITY ", 0) != 0) return std::nullopt;
  const std::size_t end = upper.find(']');
  std::vector<std::string> caps;
  // 12 is the length of "[CAPABILITY ", and a missing "]" makes the list run to the end of the
  // text.
  std::string_view list = std::string_view(upper).substr(12, end == std::string::npos ? std::string::npos : end - 12);
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    // A blank at position 0 means two blanks in a row or a leading one; skipping it keeps empty
    // names out of the list.
    if (blank != 0) caps.emplace_back(list.substr(0, blank));
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return caps;
}

}  // namespace

// The pointers lead into this response's own items, so they hold only while the response lives and
// its items are not changed. The comparison is exact; parsed keywords are upper-case, so ask in
// upper case.
std::vector<const ImapItem*> ImapResponse::items_of(std::string_view keyword) const {
  std::vector<const ImapItem*> out;
  for (const ImapItem& item : items)
    if (item.keyword == keyword) out.push_back(&item);
  return out;
}

// Makes server text fit for an error message: at most 200 bytes, with control characters, line
// breaks among them, shown as "?".
std::string imap_excerpt(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 200)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return out;
}

// One untagged answer may span several lines, each but the last ending in a literal. "12 (BODY[]
// {5}", five bytes and then ")" become two FETCH items: the first holds the announcement and the
// literal, the second holds ")" and is marked continued.
void read_imap_untagged(ImapAnswerSource& source, std::string_view body, std::vector<ImapItem>& out,
                        const std::function<void(std::size_t)>& count, std::size_t max_literal) {
  auto [keyword, data] = split_untagged(body);
  bool had_literal = false;
  for (;;) {
    const std::optional<std::size_t> size = literal_size(data, max_literal);
    if (!size) break;
    // Counted before the bytes are read, so a literal that would push the answer over its bound is
    // refused without being taken in.
    count(*size);
    ImapItem item{keyword, std::move(data), std::string(), had_literal};
    // Address space only, bounded by max_literal: pages are taken as the bytes arrive.
    item.literal->reserve(*size);
    source.read_exact(*size, *item.literal);
    out.push_back(std::move(item));
    had_literal = true;
    data = source.read_line(IMAP_MAX_LINE);
    count(data.size());
  }
  // An empty remainder after a literal adds nothing, but a line without a literal gives an item
  // even when its data is empty, as for a search that found nothing.
  if (!had_literal || !data.empty()) out.push_back(ImapItem{keyword, std::move(data), std::nullopt, had_literal});
}

// The caller has already matched the tag and the blank after it, which makes skipping tag_size + 1
// characters valid. The status word is compared in upper case, and the text may be empty.
void read_imap_tagged(std::string_view line, std::size_t tag_size, ImapResponse& response) {
  std::string_view rest = line.substr(tag_size + 1);
  const std::size_t blank = rest.find(' ');
  std::string status = upper_ascii(rest.substr(0, blank));
  const std::string_view text = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  // BAD is thrown and not returned, so callers of command() see only OK or NO in a response.
  if (status == "BAD") throw ImapProtocolError("BAD " + imap_excerpt(text));
  if (status != "OK" && status != "NO") throw ImapProtocolError("malformed answer: " + imap_excerpt(line));
  response.status = std::move(status);
  response.text = text;
}

ImapResponse read_imap_answer(ImapAnswerSource& source, std::string_view tag, bool* continuation,
                              std::size_t max_literal) {
  ImapResponse response;
  std::size_t total = 0;
  // A larger literal allowed for one answer widens the answer's bound by as much.
  const std::size_t max_answer = IMAP_MAX_ANSWER + (max_literal > IMAP_MAX_LITERAL ? max_literal - IMAP_MAX_LITERAL : 0);
  // Shared by this loop and read_imap_untagged, so that lines and literals of the whole answer add
  // up in a single total.
  const std::function<void(std::size_t)> count = [&](std::size_t n) {
    total += n;
    if (total > max_answer) throw ImapTooLargeError("the answer is larger than " + std::to_string(max_answer) + " bytes");
  };
  for (;;) {
    std::string line = source.read_line(IMAP_MAX_LINE);
    count(line.size());
    if (line.rfind("* ", 0) == 0) {
      read_imap_untagged(source, std::string_view(line).substr(2), response.items, count, max_literal);
      continue;
    }
    if (line == "+" || line.rfind("+ ", 0) == 0) {
      if (!continuation) throw ImapProtocolError("unexpected continuation request: " + imap_excerpt(line));
      *continuation = true;
      response.text = line.size() > 2 ? line.substr(2) : std::string();
      return response;
    }
    // The blank after the tag is part of the match: with tag "A1000", a line beginning "A10000 "
    // is not taken for its answer.
    if (line.size() > tag.size() && line.compare(0, tag.size(), tag) == 0 && line[tag.size()] == ' ') {
      read_imap_tagged(line, tag.size(), response);
      if (continuation) *continuation = false;
      return response;
    }
    throw ImapProtocolError("unexpected answer: " + imap_excerpt(line));
  }
}

std::string read_imap_greeting(ImapAnswerSource& source) {
  const std::string line = source.read_line(IMAP_MAX_LINE);
  for (std::string_view word : {"* OK", "* PREAUTH"}) {
    // The blank or line end after the word is required, so "* OKAY" is refused while "* ok ready"
    // gives "ready".
    if (line.size() >= word.size() && upper_ascii(std::string_view(line).substr(0, word.size())) == word &&
        (line.size() == word.size() || line[word.size()] == ' '))
      return line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
  }
  throw ImapProtocolError("unexpected greeting: " + imap_excerpt(line));
}

ImapStringForm imap_string_form(std::string_view value) {
  bool literal = false;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) throw ImapError("an IMAP string cannot carry a NUL character");
    // The scan goes on after the first byte that forces a literal, because a NUL further along
    // must still be refused. An empty value comes out as quoted.
    if (c < 0x20 || c >= 0x7f) literal = true;
  }
  return literal ? ImapStringForm::literal : ImapStringForm::quoted;
}

// Escapes only the quote and the backslash: a"b becomes "a\"b". It does not check the rest, so
// callers decide beforehand that the value may travel in quotes.
std::string imap_quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// --- the client ------------------------------------------------------------------------------

namespace {

// The io_context of this thread's clients, kept for the thread's life.
asio::io_context& thread_io_context() {
  // State keeps a reference to this object, which ties a client to the thread that made it:
  // destroy the client before that thread ends.
  thread_local asio::io_context io;
  return io;
}

}  // namespace

struct ImapClient::State {
  asio::io_context& io = thread_io_context();
  std::unique_ptr<MailConnection> connection;
  std::uint32_t next_tag = 0;
  // Empty means not known yet, and capabilities() will ask the server; a known but empty list is a
  // different state.
  std::optional<std::vector<std::string>> capabilities;
  std::string outgoing;          // queued commands not written yet
  std::deque<std::string> owed;  // tags of queued commands whose answers are not read yet
  // Set once send_logout() has queued LOGOUT; logout() then reads that answer in place of sending
  // a second command.
  std::optional<std::string> logout_tag;
  std::size_t max_literal = IMAP_MAX_LITERAL;  // for the answer being read
};

namespace {

// The connection layer's failures as this client's kinds, the connection closed after any.
[[noreturn]] void rethrow_as_imap_error(std::exception_ptr error, MailConnection* connection, bool connecting) {
  // Closed before anything is thrown, so whoever catches the error already finds is_open() false.
  if (connection) connection->close();
  try {
    std::rethrow_exception(error);
  } catch (const MailClosedError& e) {
    // While connecting, an early end means the session never came about and counts as a network
    // failure; later it means an answer was cut short. Exceptions of types not caught here pass
    // through unchanged.
    if (connecting) throw ImapNetworkError(e.what());
    throw ImapProtocolError(std::string("the server ended the connection inside an answer (") + e.what() + ")");
  } catch (const MailConnectionError& e) {
    throw ImapNetworkError(e.what());
  } catch (const MailProtocolError& e) {
    throw ImapProtocolError(e.what());
  } catch (const MailTrustError& e) {
    throw ImapNetworkError(e.what());
  } catch (const boost::system::system_error& e) {
    throw ImapNetworkError(e.what());
  }
}

// Runs one step of the connection to its end on the client's own io_context, turning the
// connection layer's failures into this client's kinds. After a failure the connection is closed.
template <class T>
T run_step(asio::io_context& io, MailConnection* connection, asio::awaitable<T> step, bool connecting = false) {
  std::exception_ptr error;
  // Optional, so that T needs no default constructor; for a void step a bool takes its place.
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io, std::move(step), [&](std::exception_ptr e) {
      error = e;
      value = true;
      done = true;
    });
  } else {
    asio::co_spawn(io, std::move(step), [&](std::exception_ptr e, T v) {
      error = e;
      if (!e) value = std::move(v);
      done = true;
    });
  }
  // Until the step ends, not until the work runs out: the connection's deadline timer stays
  // set between steps.
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (error) rethrow_as_imap_error(error, connection, connecting);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// A read of the connection done in this thread, with the failures of run_step.
template <class F>
auto blocking_step(MailConnection& connection, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (...) {
    rethrow_as_imap_error(std::current_exception(), &connection, false);
  }
}

}  // namespace

class ImapClient::Source : public ImapAnswerSource {
 public:
  explicit Source(State& state) : state_(state) {}
  // Answers are read in this thread, waiting in poll(): no round of the io_context per read.
  std::string read_line(std::size_t max_bytes) override {
    MailConnection& c = connection();
    // A line that has already arrived is handed out without going through the blocking read.
    if (auto line = c.buffered_line()) return std::move(*line);
    return blocking_step(c, [&] { return c.read_line_blocking(max_bytes); });
  }
  void read_exact(std::size_t count, std::string& out) override {
    MailConnection& c = connection();
    if (c.take_buffered(count, out)) return;
    blocking_step(c, [&] { c.read_exact_blocking(count, out); });
  }
  // One answer; one too large to read leaves the stream inside it, so the connection closes.
  ImapResponse answer(std::string_view tag, bool* continuation = nullptr) {
    try {
      return read_imap_answer(*this, tag, continuation, state_.max_literal);
    } catch (const ImapTooLargeError&) {
      // The unread rest of the answer would otherwise be taken for the lines of the next one.
      // Other protocol errors pass without closing here, which lets a command follow a BAD.
      if (state_.connection) state_.connection->close();
      throw;
    }
  }

 private:
  MailConnection& connection() {
    if (!state_.connection || !state_.connection->is_open()) throw ImapNetworkError("the IMAP connection is closed");
    return *state_.connection;
  }
  State& state_;
};

ImapClient::ImapClient() : state_(std::make_unique<State>()) {}
ImapClient::~ImapClient() { close(); }

std::unique_ptr<ImapClient> ImapClient::connect(MailEndpoint endpoint) {
  if (!endpoint.implicit_tls) throw ImapError("IMAP runs over implicit TLS only");
  // A deadline set by the caller wins; the current one is used only when there is none.
  if (!endpoint.deadline) endpoint.deadline = current_imap_deadline();
  std::unique_ptr<ImapClient> client(new ImapClient());
  // The name lookup and the connection on the io_context; the TLS session, and every read and
  // write after it, in this thread.
  endpoint.implicit_tls = false;
  // There is no connection to close yet, hence the null pointer, and the final true makes an early
  // end a network failure.
  client->state_->connection =
      run_step(client->state_->io, nullptr, MailConnection::open(std::move(endpoint)), true);
  MailConnection& connection = *client->state_->connection;
  try {
    connection.start_tls_blocking();
  } catch (...) {
    rethrow_as_imap_error(std::current_exception(), &connection, true);
  }
  Source source(*client->state_);
  // A refused greeting alone does not close the connection, so it is closed here. A greeting
  // without a capability code leaves the list unknown, to be asked for on first use.
  try {
    client->state_->capabilities = capability_code(read_imap_greeting(source));
  } catch (...) {
    client->close();
    throw;
  }
  return client;
}

void ImapClient::check_login_arguments(std::string_view user, std::string_view password) {
  // Called only for the exception a NUL raises; the chosen form is ignored, since command() works
  // it out again.
  imap_string_form(user);
  imap_string_form(password);
}

bool ImapClient::is_open() const { return state_->connection && state_->connection->is_open(); }

void ImapClient::close() noexcept {
  if (state_ && state_->connection) state_->connection->close();
}

std::string ImapClient::next_tag() {
  char buf[16];
  // Four digits are a minimum: after "A9999" comes "A10000". The largest 32-bit count needs 12
  // bytes with its terminator, which fits the buffer.
  std::snprintf(buf, sizeof buf, "A%04u", ++state_->next_tag);
  return buf;
}

void ImapClient::write(std::string_view data) {
  if (!is_open()) throw ImapNetworkError("the IMAP connection is closed");
  MailConnection& c = *state_->connection;
  blocking_step(c, [&] { c.write_blocking(data); });
}

// Asks at most once until login() resets the cache. The names of several CAPABILITY items are
// joined. The reference points into the cache, so do not keep it across a login().
const std::vector<std::string>& ImapClient::capabilities() {
  if (!state_->capabilities) {
    const ImapResponse r = command("CAPABILITY", {});
    std::vector<std::string> caps;
    for (const ImapItem* item : r.items_of("CAPABILITY")) {
      std::string_view list = item->text;
      while (!list.empty()) {
        const std::size_t blank = list.find(' ');
        if (blank != 0) caps.push_back(upper_ascii(list.substr(0, blank)));
        if (blank == std::string_view::npos) break;
        list.remove_prefix(blank + 1);
      }
    }
    state_->capabilities = std::move(caps);
  }
  return *state_->capabilities;
}

namespace {

// The command text is wiped once sent: a LOGIN line holds the password.
struct Wiped {
  std::string text;
  ~Wiped() {
    // OPENSSL_cleanse is used because a plain memset just before the string dies may be optimised
    // away.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace

namespace {

void check_raw_argument(const ImapArgument& a) {
  // A line break would end the command early and make the server read the remainder as another
  // one. The explicit length 3 brings the NUL into the search set.
  if (a.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw ImapError("an IMAP command argument cannot hold line breaks");
}

}  // namespace

void ImapClient::send_queued() {
  if (state_->outgoing.empty()) return;
  // The text leaves the queue before the write, so a failed write is not repeated by a later call.
  // The tags stay in owed.
  Wiped pending{std::move(state_->outgoing)};
  state_->outgoing.clear();
  write(pending.text);
}

void ImapClient::drop_answers_before(const std::string& tag) {
  // Queued commands must be on the wire before their answers are awaited, or the read would wait
  // for something the server was never asked.
  send_queued();
  Source source(*state_);
  while (!state_->owed.empty() && state_->owed.front() != tag) {
    const std::string owed = std::move(state_->owed.front());
    // Removed before the read, so an answer that fails halfway is not waited for again. No tag is
    // empty, so an empty argument drains the whole queue.
    state_->owed.pop_front();
    try {
      (void)source.answer(owed);
    } catch (const ImapProtocolError&) {
      // Nobody asked for this answer: a BAD in it changes nothing.
    }
  }
}

// All arguments are checked and formatted before a tag is taken or the queue is touched, so a
// refused command leaves no trace. Literals are excluded because one may need a continuation from
// the server in the middle of the command.
std::string ImapClient::queue(std::string_view name, const std::vector<ImapArgument>& arguments) {
  std::string text;
  for (const ImapArgument& a : arguments) {
    if (a.kind == ImapArgument::Kind::raw) {
      check_raw_argument(a);
      text.append(" ").append(a.value);
    } else if (a.kind == ImapArgument::Kind::string && imap_string_form(a.value) == ImapStringForm::quoted) {
      text.append(" ").append(imap_quote(a.value));
    } else {
      throw ImapError("a queued IMAP command cannot carry a literal");
    }
  }
  const std::string tag = next_tag();
  state_->outgoing.append(tag).append(" ").append(name).append(text).append("\r\n");
  state_->owed.push_back(tag);
  return tag;
}

ImapResponse ImapClient::answer(const std::string& tag) {
  if (std::find(state_->owed.begin(), state_->owed.end(), tag) == state_->owed.end())
    throw ImapError("no queued IMAP command has the tag " + imap_excerpt(tag));
  // Asking for a later tag discards the answers before it: with A0001 and A0002 queued,
  // answer("A0002") makes A0001 unavailable.
  drop_answers_before(tag);
  state_->owed.pop_front();
  Source source(*state_);
  return source.answer(tag);
}

void ImapClient::send_logout() noexcept {
  if (state_->logout_tag) return;
  try {
    // The tag is kept even if the write then fails, so logout() goes on to read the answer and
    // reports the closed connection.
    state_->logout_tag = queue("LOGOUT", {});
    send_queued();
  } catch (...) {
    // A connection that can no longer be written to is closed: logout() finds it so.
  }
}

// Text gathers in one buffer and is written at the end, or at each literal that needs the server's
// consent. After such a write the buffer starts afresh with the literal's own bytes.
ImapResponse ImapClient::command(std::string_view name, const std::vector<ImapArgument>& arguments) {
  // Decide every argument's form before anything is written.
  std::vector<ImapStringForm> forms;
  bool any_literal = false;
  for (const ImapArgument& a : arguments) {
    if (a.kind == ImapArgument::Kind::raw) {
      check_raw_argument(a);
      // Only a placeholder that keeps forms in step with arguments; raw arguments are written
      // without looking at it.
      forms.push_back(ImapStringForm::quoted);
    } else if (a.kind == ImapArgument::Kind::literal) {
      forms.push_back(ImapStringForm::literal);
      any_literal = true;
    } else {
      forms.push_back(imap_string_form(a.value));
      any_literal = any_literal || forms.back() == ImapStringForm::literal;
    }
  }
  // May itself send a CAPABILITY command, so it must come before this command's tag is taken or
  // any of its text is written. That inner command has no arguments, so the recursion stops there.
  const bool literal_plus = any_literal && [&] {
    for (const std::string& c : capabilities())
      if (c == "LITERAL+") return true;
    return false;
  }();
  drop_answers_before("");
  const std::string tag = next_tag();
  Source source(*state_);
  Wiped pending{tag + " " + std::string(name)};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const ImapArgument& a = arguments[i];
    pending.text += ' ';
    if (a.kind == ImapArgument::Kind::raw) {
      pending.text += a.value;
    } else if (forms[i] == ImapStringForm::quoted) {
      pending.text += imap_quote(a.value);
    } else {
      // A five-byte value is announced as "{5}", after which the client must wait for the
      // continuation, or as "{5+}", after which the bytes may follow at once. The size counts
      // bytes, not characters.
      pending.text.append("{").append(std::to_string(a.value.size())).append(literal_plus ? "+}\r\n" : "}\r\n");
      if (!literal_plus) {
        write(pending.text);
        // Clearing a string only resets its length, so the bytes are wiped first.
        OPENSSL_cleanse(pending.text.data(), pending.text.size());
        pending.text.clear();
        bool continued = false;
        ImapResponse early = source.answer(tag, &continued);
        if (!continued) return early;  // the server refused the command before its literal
      }
      pending.text += a.value;
    }
  }
  pending.text += "\r\n";
  write(pending.text);
  return source.answer(tag);
}

ImapResponse ImapClient::login(std::string_view user, std::string_view password) {
  ImapResponse r = command("LOGIN", {ImapArgument::string(user), ImapArgument::string(password)});
  // Servers announce more (or other) capabilities once the user is authenticated.
  if (r.ok()) state_->capabilities = capability_code(r.text);
  return r;
}

ImapResponse ImapClient::examine(std::string_view mailbox) { return command("EXAMINE", {ImapArgument::string(mailbox)}); }

ImapResponse ImapClient::examine(const ImapArgument& mailbox) { return command("EXAMINE", {mailbox}); }

ImapResponse ImapClient::select(const ImapArgument& mailbox) { return command("SELECT", {mailbox}); }

ImapResponse ImapClient::list(std::string_view reference, std::string_view pattern) {
  // The reference is quoted here and passed as raw, so it is never turned into a literal; line
  // breaks and NULs in it are still refused by the raw check.
  return command("LIST", {ImapArgument::raw(imap_quote(reference)), ImapArgument::raw(pattern)});
}

ImapResponse ImapClient::status(const ImapArgument& mailbox, std::string_view items) {
  return command("STATUS", {mailbox, ImapArgument::raw(items)});
}

ImapResponse ImapClient::uid_search(const std::vector<ImapArgument>& criteria) {
  // The command name is "UID" and the operation travels as its first raw argument, giving for
  // example "A0005 UID SEARCH UNSEEN". The other uid_ methods are built the same way.
  std::vector<ImapArgument> arguments{ImapArgument::raw("SEARCH")};
  arguments.insert(arguments.end(), criteria.begin(), criteria.end());
  return command("UID", arguments);
}

ImapResponse ImapClient::uid_fetch(std::string_view uid_set, std::string_view items) {
  return command("UID", {ImapArgument::raw("FETCH"), ImapArgument::raw(uid_set), ImapArgument::raw(items)});
}

ImapResponse ImapClient::uid_fetch(std::string_view uid_set, std::string_view items, std::size_t max_literal) {
  // The destructor restores the default limit even when the fetch throws, so the raised one cannot
  // reach later commands.
  struct Bound {
    std::size_t& value;
    ~Bound() { value = IMAP_MAX_LITERAL; }
  } bound{state_->max_literal};
  // Answers still owed to queued commands are read under the usual bound.
  drop_answers_before("");
  bound.value = max_literal;
  return uid_fetch(uid_set, items);
}

ImapResponse ImapClient::search(std::string_view criteria) { return command("SEARCH", {ImapArgument::raw(criteria)}); }

ImapResponse ImapClient::fetch(std::string_view sequence_set, std::string_view items) {
  return command("FETCH", {ImapArgument::raw(sequence_set), ImapArgument::raw(items)});
}

void ImapClient::fetch_each(const std::vector<std::string>& numbers, std::string_view items,
                            const std::function<void(ImapFetchOutcome&&)>& done) {
  // These commands are assembled here and not by command(), so the check on raw text has to be
  // made here too.
  check_raw_argument(ImapArgument::raw(items));
  drop_answers_before("");
  ImapFetchAnswers answers;
  Source source(*state_);
  std::size_t next = 0;
  const auto deliver = [&](ImapFetchOutcome&& outcome) {
    try {
      done(std::move(outcome));
    } catch (...) {
      // Once the callback has thrown, nobody will read the answers still on their way, and a later
      // command would run into them.
      close();
      throw;
    }
  };
  // Writes the next commands, up to the window; a write that fails fails the stream.
  const auto send_more = [&] {
    std::string text;
    while (next < numbers.size() && answers.owed() < kFetchWindow) {
      const std::string& number = numbers[next];
      // A bad number is reported at once and takes no place in the window. As refills happen
      // before delivery, its outcome can reach the callback ahead of an answer that was read
      // earlier.
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        deliver({next++, {}, std::make_exception_ptr(ImapError("not a message number: " + imap_excerpt(number)))});
        continue;
      }
      const std::string tag = next_tag();
      text.append(tag).append(" FETCH ").append(number).append(" ").append(items).append("\r\n");
      // Registered before the batch is written, so the commands of a failed write are counted as
      // owed and end with an outcome too.
      answers.expect(tag, number, next++);
    }
    if (text.empty()) return;
    try {
      write(text);
    } catch (const ImapError&) {
      answers.fail(std::current_exception());
    }
  };
  send_more();
  while (answers.owed() > 0) {
    std::optional<ImapFetchOutcome> outcome;
    try {
      outcome = answers.next(source);
    } catch (...) {
      close();  // not one of the client's failures: the stream is left where it stood
      throw;
    }
    // A broken stream gets no new commands, but the loop still delivers an outcome for each one
    // owed. Otherwise the window is filled up to 32 again once 16 or fewer are owed, which groups
    // the new commands into larger writes.
    if (answers.broken()) {
      close();
    } else if (answers.owed() <= kFetchWindow / 2) {
      send_more();  // before the caller's work on this answer, so that the server works meanwhile
    }
    deliver(std::move(*outcome));
  }
  // Numbers are left here only when the stream broke before they were sent; each still gets its
  // one outcome.
  while (next < numbers.size())
    deliver({next++, {}, std::make_exception_ptr(ImapNetworkError("the IMAP connection is closed"))});
}

ImapResponse ImapClient::append(const ImapArgument& mailbox, std::string_view flags, std::string_view message) {
  // The message is marked as a literal whatever it contains, so its content is not scanned; an
  // empty one is announced with size 0.
  return command("APPEND", {mailbox, ImapArgument::raw(flags), ImapArgument::literal(message)});
}

ImapResponse ImapClient::uid_store(std::string_view uid_set, std::string_view item, std::string_view flags) {
  return command("UID", {ImapArgument::raw("STORE"), ImapArgument::raw(uid_set), ImapArgument::raw(item),
                         ImapArgument::raw(flags)});
}

ImapResponse ImapClient::uid_copy(std::string_view uid_set, const ImapArgument& mailbox) {
  return command("UID", {ImapArgument::raw("COPY"), ImapArgument::raw(uid_set), mailbox});
}

ImapResponse ImapClient::uid_move(std::string_view uid_set, const ImapArgument& mailbox) {
  return command("UID", {ImapArgument::raw("MOVE"), ImapArgument::raw(uid_set), mailbox});
}

// Removes every message marked \Deleted in the selected mailbox, whoever marked it; uid_expunge()
// narrows that to a set.
ImapResponse ImapClient::expunge() { return command("EXPUNGE", {}); }

ImapResponse ImapClient::uid_expunge(std::string_view uid_set) {
  return command("UID", {ImapArgument::raw("EXPUNGE"), ImapArgument::raw(uid_set)});
}

// Leaves the selected mailbox and keeps the connection, unlike close(). In a mailbox opened with
// SELECT, the server also removes the messages marked \Deleted.
ImapResponse ImapClient::close_mailbox() { return command("CLOSE", {}); }

ImapResponse ImapClient::logout() {
  // No command() may come between send_logout() and this call: it would read and drop the LOGOUT
  // answer, and answer() would then refuse the tag.
  if (state_->logout_tag) return answer(*state_->logout_tag);
  return command("LOGOUT", {});
}

}  // namespace vokmar::net
