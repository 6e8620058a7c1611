#pragma once
// A small blocking IMAP4rev1 client on the mail connection layer. It looks the server up and
// connects on an io_context the calling thread keeps for its clients (so the name-lookup thread
// asio starts for it serves every later session of that thread); the TLS session and every read
// and write run in the calling thread itself. So it must run on a worker thread: the IMAP pool
// (imap_pool.h) is kept for it. Never call it on the event loop. A client opened by a job of that
// pool ends every step by the job's deadline.
//
// Commands are tagged ("A0001", "A0002", ...). An answer is the tagged status word (OK or NO)
// with its text and the untagged items that came before it, each a plain line or a line prefix
// with the literal bytes that followed it. A BAD answer, a malformed answer, a literal announced
// above IMAP_MAX_LITERAL (ImapTooLargeError) and a stream that ends inside an answer raise
// ImapProtocolError; network, TLS and deadline failures raise ImapNetworkError. A network
// failure, an answer too large to read or a stream that ends inside an answer closes the
// connection: later commands fail at once. After a BAD or malformed
// answer it stays open (UID MOVE refused with BAD falls back to UID COPY on it); a tagged line
// left over from the failed command is refused by the next one, whose tag differs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "vokmar/core/errors.h"
#include "vokmar/net/mail_connection.h"

namespace vokmar::net {

// Any failure of the IMAP exchange; raised as such for arguments refused before anything is sent.
VOKMAR_DECLARE_ERROR(ImapError, core::Error);
// The server broke the protocol: BAD, a malformed answer, an oversized literal, an early end.
VOKMAR_DECLARE_ERROR(ImapProtocolError, ImapError);
// A literal announced above IMAP_MAX_LITERAL, or an answer above IMAP_MAX_ANSWER: the rest of
// the answer is never read, so the connection is closed.
VOKMAR_DECLARE_ERROR(ImapTooLargeError, ImapProtocolError);
// The network failed: connect, TLS handshake or certificate, a read or write, a deadline.
VOKMAR_DECLARE_ERROR(ImapNetworkError, ImapError);

inline constexpr std::uint16_t IMAP_TLS_PORT = 993;
inline constexpr std::chrono::milliseconds IMAP_STEP_TIMEOUT{15000};

// One untagged item. `keyword` is the item's type ("SEARCH", "FETCH", "EXISTS", "CAPABILITY",
// ...); `text` is the rest of the line (for "* 12 FETCH (...)": "12 (..."); when the line ended
// in a literal, `literal` holds its bytes and `text` the line up to and with the announcement.
// The remainder of a line after its last literal is an item of its own with the same keyword.
// `continued` marks the items after the first of one untagged answer (the text that followed a
// literal), so that a reader can tell where each answer begins.
struct ImapItem {
  std::string keyword;
  std::string text;
  std::optional<std::string> literal;
  bool continued = false;
};

struct ImapResponse {
  std::string status;  // "OK" or "NO"
  std::string text;    // the rest of the tagged line
  std::vector<ImapItem> items;

  bool ok() const { return status == "OK"; }
  // The items of one keyword, in order.
  std::vector<const ImapItem*> items_of(std::string_view keyword) const;
};

// The end of one of several pipelined FETCH commands (ImapClient::fetch_each): the command's index
// among them, and its answer or the failure it ended in.
struct ImapFetchOutcome {
  std::size_t index = 0;
  ImapResponse response;
  std::exception_ptr failure;
};

// Where the answer reader takes its bytes from (the connection, or a buffer in tests).
class ImapAnswerSource {
 public:
  virtual ~ImapAnswerSource() = default;
  // The next line without CRLF; ImapProtocolError when longer than max_bytes.
  virtual std::string read_line(std::size_t max_bytes) = 0;
  // Appends exactly `count` bytes to `out`.
  virtual void read_exact(std::size_t count, std::string& out) = 0;
};

inline constexpr std::size_t IMAP_MAX_LINE = 8 * 1024 * 1024;
inline constexpr std::size_t IMAP_MAX_LITERAL = 64 * 1024 * 1024;
// Bound on everything one answer may hold, literals included.
inline constexpr std::size_t IMAP_MAX_ANSWER = 96 * 1024 * 1024;

// Reads one answer up to the tagged line of `tag`. With `continuation` given, a continuation
// request ("+ ...") ends the read and sets *continuation; without it, one is a protocol error.
// A literal ("{n}", or the literal8 "~{n}" of a BINARY item) above `max_literal` raises
// ImapTooLargeError; a larger `max_literal` widens the answer's bound by as much.
ImapResponse read_imap_answer(ImapAnswerSource& source, std::string_view tag, bool* continuation = nullptr,
                              std::size_t max_literal = IMAP_MAX_LITERAL);

// The greeting: "* OK ..." or "* PREAUTH ..." gives its text; anything else (BYE included) is a
// protocol error.
std::string read_imap_greeting(ImapAnswerSource& source);

// One command argument: written as it is (atoms, sequence sets, parenthesised lists, search
// keys), or as an IMAP string chosen by its content (quoted, escaped quoted, or a literal).
struct ImapArgument {
  enum class Kind { raw, string, literal };
  Kind kind = Kind::raw;
  std::string value;

  static ImapArgument raw(std::string_view v) { return {Kind::raw, std::string(v)}; }
  static ImapArgument string(std::string_view v) { return {Kind::string, std::string(v)}; }
  // Always sent as a literal (a message for APPEND), whatever its bytes.
  static ImapArgument literal(std::string_view v) { return {Kind::literal, std::string(v)}; }
};

// How a string argument travels: a quoted string ("..." with \" and \\ escaped) when it is
// printable ASCII, else a literal. A NUL, which no literal can carry, throws ImapError.
enum class ImapStringForm { quoted, literal };
ImapStringForm imap_string_form(std::string_view value);
// The quoted form, escapes included.
std::string imap_quote(std::string_view value);

class ImapClient {
 public:
  // Connects with implicit TLS (endpoint.implicit_tls must be set) and reads the greeting.
  static std::unique_ptr<ImapClient> connect(MailEndpoint endpoint);
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // Refuses a user name or password no IMAP string can carry (a NUL), before anything is sent.
  static void check_login_arguments(std::string_view user, std::string_view password);

  // After an OK, the capabilities are those of the answer's [CAPABILITY ...] code, else asked for
  // again on the next capabilities() call.
  ImapResponse login(std::string_view user, std::string_view password);
  ImapResponse examine(std::string_view mailbox);
  // The mailbox argument as the caller wrote it (an already quoted name goes as raw).
  ImapResponse examine(const ImapArgument& mailbox);
  ImapResponse select(const ImapArgument& mailbox);
  // LIST with the reference as a quoted string and the pattern written as given ("*").
  ImapResponse list(std::string_view reference, std::string_view pattern);
  // STATUS of a mailbox with the item list written as given ("(MESSAGES UNSEEN)").
  ImapResponse status(const ImapArgument& mailbox, std::string_view items);
  // UID SEARCH with the criteria arguments (a raw argument goes byte for byte, UTF-8 included).
  ImapResponse uid_search(const std::vector<ImapArgument>& criteria);
  // UID FETCH of a UID set with the item list written as given.
  ImapResponse uid_fetch(std::string_view uid_set, std::string_view items);
  // The same with literals up to `max_literal` allowed in this one answer.
  ImapResponse uid_fetch(std::string_view uid_set, std::string_view items, std::size_t max_literal);
  // SEARCH without a charset; `criteria` written as given.
  ImapResponse search(std::string_view criteria);
  // FETCH by message sequence number.
  ImapResponse fetch(std::string_view sequence_set, std::string_view items);
  // One FETCH of `items` for each message number, pipelined: up to kFetchWindow commands are
  // owed at a time, and more are written while the answers are read. `done` is called once for
  // each number, as its command ends (in the order the server ends them): with its answer, as
  // fetch() would return it but holding only the FETCH items of its own message; or with the
  // failure it would throw (a BAD fails that command only). A number that is not one is failed
  // with ImapError without being sent. After an answer that cannot be read, or a network failure,
  // the connection is closed and the commands still owed or not sent fail. An exception from
  // `done` closes the connection and passes through.
  static constexpr std::size_t kFetchWindow = 32;
  void fetch_each(const std::vector<std::string>& numbers, std::string_view items,
                  const std::function<void(ImapFetchOutcome&&)>& done);
  // APPEND of one message to a mailbox with a flag list ("(\\Seen)") and no date: the message
  // goes as one literal, synchronising, or LITERAL+ when the server announced it.
  ImapResponse append(const ImapArgument& mailbox, std::string_view flags, std::string_view message);
  // UID STORE of a UID set: the data item ("+FLAGS", "-FLAGS") and the flag list as given.
  ImapResponse uid_store(std::string_view uid_set, std::string_view item, std::string_view flags);
  ImapResponse uid_copy(std::string_view uid_set, const ImapArgument& mailbox);
  // RFC 6851; only for a server that announces MOVE.
  ImapResponse uid_move(std::string_view uid_set, const ImapArgument& mailbox);
  ImapResponse expunge();
  // RFC 4315 (UIDPLUS): expunges only the messages of the set that carry \Deleted.
  ImapResponse uid_expunge(std::string_view uid_set);
  ImapResponse close_mailbox();
  ImapResponse logout();
  // Any command: the name and its arguments, separated by blanks. Answers still owed to queued
  // commands are read (and dropped) first.
  ImapResponse command(std::string_view name, const std::vector<ImapArgument>& arguments);

  // Pipelining: queue() takes a command whose arguments travel without literals (ImapError for
  // one that would need a literal, before anything is queued) and returns its tag; queued
  // commands are written together by send_queued() or the next answer() or command().
  // answer(tag) reads the answers in the order the commands were queued: those of earlier
  // commands not asked for are dropped (a BAD among them with them), then the tag's own answer
  // is returned as command() returns it. Only commands that a server must run one after the
  // other may be queued together (EXAMINE, then a search in it): a server may run two fetches
  // at once, mixing their untagged answers and finishing them in any order (fetch_each pipelines
  // fetches, matching their answers to them by message number).
  std::string queue(std::string_view name, const std::vector<ImapArgument>& arguments);
  void send_queued();
  ImapResponse answer(const std::string& tag);
  // Writes LOGOUT now, so that the server closes the session while the caller finishes with
  // what it read; logout() then reads its answer instead of sending another. A failure to write
  // it is left for logout() to find.
  void send_logout() noexcept;

  // The server's capabilities (from the greeting, else asked for once), upper-cased.
  const std::vector<std::string>& capabilities();
  bool is_open() const;
  // Closes the socket at once.
  void close() noexcept;

 private:
  class Source;
  ImapClient();
  void write(std::string_view data);
  std::string next_tag();
  // Reads the answers owed to queued commands, up to `tag` and without it (all when empty).
  void drop_answers_before(const std::string& tag);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vokmar::net
