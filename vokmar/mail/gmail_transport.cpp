/*
 * Sends mail through the Gmail API, tests an account's connection and checks its inbox for
 * answers, unsubscribe requests and delivery reports. The three GmailSender calls share one shape:
 * mock and unauthorised accounts return early, open() fills an Operation held in the caller's
 * coroutine frame, the API work runs inside a try block, and close() runs before a failure is
 * turned into a result. The helpers read Gmail's JSON tree of message parts, from which they draw
 * addresses, previews and report data. What one reply check must tell the next travels in the
 * mark, taken from the argument and handed back in the result, not in the sender object.
 */
#include "vokmar/mail/gmail_transport.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/log/redaction.h"
#include "vokmar/core/mail/delivery_report.h"
#include "vokmar/core/mail/reply_preview.h"
#include "vokmar/core/text/html_unescape.h"
#include "vokmar/core/text/text.h"
#include "vokmar/mail/reply_mailbox_digest.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::mail {

namespace json = boost::json;
namespace log = core::log;
namespace text = core::text;
using core::mail::BuiltMessage;
using core::mail::ERR_AUTH_FAILED;
using core::mail::ERR_UNKNOWN;
using core::mail::REPLY_BODY_PREVIEW_MAX_CHARS;

namespace {

// The page size asked for, not a cap on a check: the listing goes on as long as Gmail returns a
// nextPageToken.
constexpr int LIST_MAX_RESULTS = 100;

// Tests merely that an encrypted refresh token is present. It is not decrypted here, so a revoked
// or unreadable one shows up later, as a failure inside open() or the first API call.
bool authorised(const AccountView& account) {
  return account.gmail_refresh_token_encrypted && !account.gmail_refresh_token_encrypted->empty();
}

// The value in text form: a string as it is, a number as its decimal text, anything else empty.
std::string as_text(const json::value* v) {
  // Null is accepted so that calls can be chained as as_text(field(...)). The number 42 gives
  // "42", while true, 1.5, arrays and objects give an empty string.
  if (!v) return {};
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_int64()) return std::to_string(v->as_int64());
  if (v->is_uint64()) return std::to_string(v->as_uint64());
  return {};
}

// The pointer refers into the object and holds only while that object lives unchanged. An absent
// key gives null, but a key whose value is JSON null gives a pointer to that null value.
const json::value* field(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}

// None means absent or JSON null. A value of another kind, such as true, comes back as a present
// but empty string, which is why callers that need real text also test for empty.
std::optional<std::string> optional_text(const json::object& o, std::string_view key) {
  const json::value* v = field(o, key);
  if (!v || v->is_null()) return std::nullopt;
  return as_text(v);
}

// Lets callers reach into nested objects without a check at each level. The result is a reference,
// either into the argument or to one shared empty object, so the argument must outlive it.
const json::object& object_or_empty(const json::object& o, std::string_view key) {
  static const json::object empty;
  const json::value* v = field(o, key);
  return v && v->is_object() ? v->as_object() : empty;
}

// A part's body.data decoded; none when absent or not decodable.
std::optional<std::string> part_data(const json::object& part) {
  std::string data = as_text(field(object_or_empty(part, "body"), "data"));
  if (data.empty()) return std::nullopt;
  // Gmail's data comes without padding, so it is filled up to a multiple of four: 6 characters get
  // two "=", 7 get one and 8 get none, the outer modulo turning 4 into 0.
  data.append((4 - data.size() % 4) % 4, '=');
  try {
    return core::crypto::base64::decode_lenient(data);
  } catch (const core::crypto::base64::Base64Error&) {
    return std::nullopt;
  }
}

// The value of a header of a payload part, compared without case.
std::optional<std::string> part_header(const json::object& part, std::string_view name) {
  // The name argument must already be lower case, since only the header's own name is lowered. The
  // first match wins; a match with no text value gives an empty string, not none.
  if (const json::value* list = field(part, "headers"); list && list->is_array())
    for (const json::value& h : list->as_array())
      if (h.is_object() && text::lower(as_text(field(h.as_object(), "name"))) == name)
        return as_text(field(h.as_object(), "value"));
  return std::nullopt;
}

// What one walk over a part tree has found. The pointers refer into the JSON payload, so that
// payload must stay alive and unchanged until report_of() has copied the data out.
struct PayloadReport {
  const json::object* status = nullptr;
  std::optional<std::string> returned_id;
  std::vector<const json::object*> enclosed;  // message/rfc822 parts
};

// Bounds the recursion on trees built by whoever sent the mail: the root counts as 0, parts down
// to level 16 are looked at, and anything deeper is ignored.
constexpr int PAYLOAD_MAX_DEPTH = 16;

// Collects report pieces depth first. Each recognised type ends its branch, so a status part
// inside an enclosed message is not mistaken for one of the outer message; _read_payload_report()
// looks into enclosed messages separately.
void walk_report(const json::object& part, PayloadReport& r, int depth) {
  if (depth > PAYLOAD_MAX_DEPTH) return;
  const std::string mime = text::lower(as_text(field(part, "mimeType")));
  if (mime == "message/delivery-status" || mime == "message/global-delivery-status") {
    // The first status part in document order is kept; later ones are ignored.
    if (!r.status) r.status = &part;
    return;
  }
  if (mime == "text/rfc822-headers" || mime == "message/global-headers") {
    // Stays open until an id is really found: a headers part that cannot be decoded, cannot be
    // parsed or holds no Message-ID leaves the chance to a later one.
    if (!r.returned_id)
      if (auto bytes = part_data(part)) {
        try {
          std::string id = core::mail::parse_reply_headers(*bytes).message_id;
          if (!id.empty()) r.returned_id = std::move(id);
        } catch (const core::mail::ReplyBodyError&) {
          // Headers that cannot be read name no message.
        }
      }
    return;
  }
  if (mime == "message/rfc822" || mime == "message/global") {
    r.enclosed.push_back(&part);
    return;
  }
  const json::value* parts = field(part, "parts");
  if (parts && parts->is_array())
    for (const json::value& child : parts->as_array())
      if (child.is_object()) walk_report(child.as_object(), r, depth + 1);
}

// The Message-ID of a message/rfc822 part: its enclosed message's headers stand on its first
// child (or on the part itself).
std::optional<std::string> enclosed_message_id(const json::object& part) {
  const json::value* parts = field(part, "parts");
  // An empty header value is treated like a missing one, so the search then goes on to the part
  // itself.
  if (parts && parts->is_array() && !parts->as_array().empty() && parts->as_array()[0].is_object())
    if (auto id = part_header(parts->as_array()[0].as_object(), "message-id"); id && !id->empty()) return id;
  if (auto id = part_header(part, "message-id"); id && !id->empty()) return id;
  return std::nullopt;
}

// Needs r.status to be set, which both callers test first. The returned id comes from a
// headers-only part if there was one, otherwise from the first enclosed message.
core::mail::DeliveryReport report_of(const PayloadReport& r) {
  core::mail::DeliveryReport report;
  report.delivery_status = true;
  // A status part that cannot be decoded is read as empty text. The result still counts as a
  // delivery report, because its part type already says so.
  report.recipients = core::mail::read_delivery_status(part_data(*r.status).value_or(""));
  report.returned_message_id = r.returned_id;
  if (!report.returned_message_id && !r.enclosed.empty()) report.returned_message_id = enclosed_message_id(*r.enclosed[0]);
  return report;
}

// Gathers the decoded text/plain parts in document order. The count in total is shared by the
// whole recursion, so the walk stops descending once enough text for a preview is there.
void walk_plain_text(const json::object& part, std::vector<std::string>& texts, std::size_t& total) {
  if (total >= REPLY_BODY_PREVIEW_MAX_CHARS) return;
  const std::string mime = as_text(field(part, "mimeType"));
  // Text of an enclosed message belongs to that message, for example the returned original of a
  // bounce, and stays out of the preview.
  if (mime.starts_with("message/")) return;
  // A part with a filename is taken as an attachment, even when it is plain text.
  if (!as_text(field(part, "filename")).empty()) return;
  if (mime == "text/plain") {
    std::string data = as_text(field(object_or_empty(part, "body"), "data"));
    if (!data.empty()) {
      data.append((4 - data.size() % 4) % 4, '=');
      try {
        std::string piece = text::to_valid_utf8(core::crypto::base64::decode_lenient(data));
        // The piece that crosses the limit is kept whole, so total may exceed it;
        // _extract_plain_text() makes the exact cut.
        total += text::length(piece);
        texts.push_back(std::move(piece));
      } catch (const core::crypto::base64::Base64Error&) {
        // Not decodable: skipped.
      }
    }
  }
  const json::value* parts = field(part, "parts");
  if (parts && parts->is_array())
    for (const json::value& child : parts->as_array())
      if (child.is_object()) walk_plain_text(child.as_object(), texts, total);
}

}  // namespace

// --- module functions ---

void append_urlsafe_base64_unpadded(std::string_view bytes, std::string& out) {
  // The URL-safe alphabet: "-" and "_" stand where standard Base64 has "+" and "/". None of these
  // characters needs escaping inside a JSON string, which send_body_for() relies on.
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::size_t n = bytes.size();
  const std::size_t whole = n / 3;
  const std::size_t rest = n % 3;
  const std::size_t start = out.size();
  // Sized once up front and then written through a raw pointer, so this length must match what is
  // written below. Five bytes make one whole group and a rest of two: 4 + 3 = 7 characters. What
  // out already holds is kept.
  out.resize(start + whole * 4 + (rest ? rest + 1 : 0));
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < whole; ++i, src += 3, dst += 4) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes. The bytes are read
    // as unsigned, since a negative char would spoil the shifts.
    const std::uint32_t v = (std::uint32_t(src[0]) << 16) | (std::uint32_t(src[1]) << 8) | src[2];
    dst[0] = alphabet[v >> 18];
    dst[1] = alphabet[(v >> 12) & 63];
    dst[2] = alphabet[(v >> 6) & 63];
    dst[3] = alphabet[v & 63];
  }
  if (rest == 1) {
    // One byte left gives two characters: its top six bits, then its low two bits moved up and
    // filled with zeros. The byte 0xFF gives indexes 63 and 48, thus "_w".
    dst[0] = alphabet[src[0] >> 2];
    dst[1] = alphabet[(src[0] & 3) << 4];
  } else if (rest == 2) {
    // Two bytes left give 16 bits, hence three characters; the last one carries four bits followed
    // by two zeros.
    const std::uint32_t v = (std::uint32_t(src[0]) << 8) | src[1];
    dst[0] = alphabet[v >> 10];
    dst[1] = alphabet[(v >> 4) & 63];
    dst[2] = alphabet[(v << 2) & 63];
  }
}

std::string send_body_for(std::string_view message_bytes) {
  static constexpr std::string_view head = "{\"raw\":\"";
  static constexpr std::string_view tail = "\"}";
  std::string body;
  // Reserves the padded length, which is never less than the unpadded one (8 against 7 for five
  // bytes), so a large message is not copied again by a growing string.
  body.reserve(head.size() + (message_bytes.size() + 2) / 3 * 4 + tail.size());
  body += head;
  append_urlsafe_base64_unpadded(message_bytes, body);
  body += tail;
  return body;
}

namespace {

// The value with its comments (parenthesised, nested, outside quoted strings) replaced by a blank.
std::string without_comments(std::string_view s) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A backslash takes the next character with it, so an escaped quote or parenthesis does not
    // change the state. The pair is kept inside a quoted string and dropped inside a comment.
    if (c == '\\' && (quoted || depth > 0) && i + 1 < s.size()) {
      if (depth == 0) out.append(s.substr(i, 2));
      ++i;
    } else if (depth > 0) {
      if (c == '(') ++depth;
      // Only the outermost closing parenthesis leaves a blank, which keeps the words on either
      // side of the comment apart. A comment that is never closed swallows the rest of the value.
      if (c == ')' && --depth == 0) out += ' ';
    } else if (c == '"') {
      quoted = !quoted;
      out += c;
    } else if (c == '(' && !quoted) {
      // Parentheses inside quotes are plain text and do not get here; deeper levels are counted in
      // the branch above.
      depth = 1;
    } else {
      out += c;
    }
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A bare address (local part, "@", domain) read from the start of `s`, blanks between its pieces
// dropped: a word (an atom or a quoted string), more after each ".", then "@" and the domain's
// words likewise; it ends at the first character that continues none of these ("John Doe" gives
// "John").
std::string leading_addr_spec(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < s.size() && is_blank(s[i])) ++i;
  };
  auto word = [&] {
    // Blanks before a word are dropped, so "a . b" is read as "a.b". Blanks inside a quoted string
    // are part of it and are kept.
    skip_blanks();
    if (i < s.size() && s[i] == '"') {
      const std::size_t start = i++;
      while (i < s.size() && s[i] != '"') i += (s[i] == '\\') ? 2 : 1;
      // A backslash at the very end moves i past the text, and an unclosed quote leaves it at the
      // end; the clamp keeps the substr below in range in both cases.
      i = std::min(i + 1, s.size());
      out.append(s.substr(start, i - start));
      return;
    }
    // An unquoted word ends at a blank or at one of these special characters. If the first
    // character is already one of them, the word is empty and i does not move.
    while (i < s.size() && !is_blank(s[i]) && std::string_view("<>()[]:;@,.\"").find(s[i]) == std::string_view::npos)
      out += s[i++];
  };
  auto dotted = [&] {
    word();
    for (;;) {
      skip_blanks();
      if (i >= s.size() || s[i] != '.') return;
      out += s[i++];
      word();
    }
  };
  dotted();
  skip_blanks();
  if (i < s.size() && s[i] == '@') {
    out += s[i++];
    dotted();
  }
  return out;
}

}  // namespace

std::string _extract_email(std::string_view from_header) {
  // Comments must go first: an angle bracket or comma inside one would otherwise be taken for the
  // start or the end of the address.
  const std::string cleaned = without_comments(from_header);
  std::string_view s = text::strip(cleaned);
  // The first angle bracket outside quoted strings holds the address.
  std::size_t open = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && quoted) {
      ++i;
    } else if (s[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && s[i] == '<') {
      open = i;
      break;
    } else if (!quoted && s[i] == ',') {
      // An unquoted comma before any bracket means the first entry of the list is a bare address.
      // Without this stop, the bracketed address of a later entry would be returned instead. A
      // comma in a quoted display name is passed over.
      break;  // the first address has none
    }
  }
  if (open != std::string_view::npos) {
    const std::size_t close = s.find('>', open);
    // When the closing bracket is missing, the rest of the value is used, and leading_addr_spec()
    // finds where the address ends.
    return leading_addr_spec(s.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
  }
  return leading_addr_spec(s);
}

// The message's own status part takes precedence; failing that, the enclosed messages are tried in
// order and the first with a status part wins. The search goes one enclosed message deep, since
// inner.enclosed is not followed. With no report at all, the default DeliveryReport is returned.
core::mail::DeliveryReport _read_payload_report(const json::object& payload) {
  PayloadReport top;
  walk_report(payload, top, 0);
  if (top.status) return report_of(top);
  // A report forwarded whole inside a wrapper message.
  for (const json::object* enclosed : top.enclosed) {
    PayloadReport inner;
    if (const json::value* parts = field(*enclosed, "parts"); parts && parts->is_array())
      for (const json::value& child : parts->as_array())
        if (child.is_object()) walk_report(child.as_object(), inner, 1);
    if (inner.status) return report_of(inner);
  }
  return {};
}

std::string _extract_plain_text(const json::object& payload) {
  std::vector<std::string> texts;
  std::size_t total = 0;
  walk_plain_text(payload, texts, total);
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) joined += '\n';
    joined += texts[i];
  }
  // The cut comes before the strip, so blanks at the cut are removed too and the result can be
  // shorter than the limit.
  return std::string(text::strip(text::head(joined, REPLY_BODY_PREVIEW_MAX_CHARS)));
}

// Gives the time in milliseconds since the Unix epoch as an instant: "1700000000000" is
// 1,700,000,000 seconds after it. A missing, null, empty or unparsable value becomes the current
// time, so a reply has a received_at in any case.
core::Instant _parse_internal_date(const json::value* internal_date) {
  if (!internal_date || internal_date->is_null()) return core::now_utc();
  std::optional<std::int64_t> millis;
  if (internal_date->is_string()) {
    if (internal_date->as_string().empty()) return core::now_utc();
    millis = text::parse_py_int(std::string_view(internal_date->as_string()));
  } else if (internal_date->is_int64()) {
    millis = internal_date->as_int64();
  } else if (internal_date->is_uint64()) {
    millis = static_cast<std::int64_t>(internal_date->as_uint64());
  } else if (internal_date->is_double()) {
    millis = static_cast<std::int64_t>(internal_date->as_double());
  }
  if (!millis) return core::now_utc();
  return core::Instant(std::chrono::milliseconds(*millis));
}

// --- the sender ---

struct GmailSender::Operation {
  // Declared before the client, and therefore destroyed after it.
  OAuthCredentials credentials;
  // The access token as the port first built it; close() compares with it to tell whether the
  // token was renewed during the operation.
  std::optional<std::string> built_token;
  // Empty until the credentials have been built, so an empty client tells close() and send() that
  // the operation failed before any API call.
  std::optional<GmailClient> client;
};

GmailSender::GmailSender(AccountView account, bool mock, GmailPorts ports, GmailHttp http)
    : BaseSender(std::move(account), mock), ports_(std::move(ports)), http_(std::move(http)) {}

// Fills op in steps that depend on each other. The port calls run on the worker pool, as they may
// block; the lambdas hold this and op by reference, so both must outlive the wait.
boost::asio::awaitable<void> GmailSender::open(Operation& op) {
  auto building = runtime::run_blocking([this] { return ports_.build_credentials(); });
  op.credentials = co_await std::move(building);
  // Recorded before the client and the port receive the credentials. Taken any later, a token
  // renewed in between would look unchanged to close().
  op.built_token = op.credentials.token;
  op.client.emplace(op.credentials, http_);
  auto persisting = runtime::run_blocking([this, &op] { ports_.persist_refreshed_token(op.credentials); });
  co_await std::move(persisting);
}

boost::asio::awaitable<void> GmailSender::close(Operation& op) {
  // Nothing to keep when open() failed before the client existed, when there is no token, or when
  // the token is still the one first built.
  if (!op.client || !op.credentials.token || op.credentials.token == op.built_token) co_return;
  if (!ports_.keep_renewed_token) co_return;
  try {
    auto keeping = runtime::run_blocking([this, &op] { ports_.keep_renewed_token(op.credentials); });
    co_await std::move(keeping);
  } catch (...) {
    // Cancellation must reach the awaiting code; swallowed here, the coroutine would carry on as
    // if it had not been asked to stop.
    if (core::is_cancellation(std::current_exception())) throw;
    // The port logs its own failures; a renewal that is not kept is fetched again next time.
  }
}

boost::asio::awaitable<TestConnectionResult> GmailSender::test_connection() {
  if (mock) co_return TestConnectionResult{.success = true, .latency_ms = 10, .server_capabilities = {"MOCK"}};
  if (!authorised(account))
    co_return TestConnectionResult{.success = false,
                                   .error_code = std::string(ERR_AUTH_FAILED),
                                   .error_message = std::string(GMAIL_NOT_AUTHORISED_TEST)};
  auto [client_id, client_secret] = ports_.oauth_config();
  // Checked before open() so that a missing OAuth client gets its own message, not a general
  // credentials failure.
  if (client_id.empty() || client_secret.empty())
    co_return TestConnectionResult{.success = false,
                                   .error_code = std::string(ERR_AUTH_FAILED),
                                   .error_message = std::string(GMAIL_CLIENT_NOT_CONFIGURED)};
  // The clock starts before open(), so the latency covers building the credentials and persisting
  // the token as well as the profile call, but not close().
  const auto start = std::chrono::steady_clock::now();
  Operation op;
  std::exception_ptr failure;
  TestConnectionResult result;
  try {
    auto opening = open(op);
    co_await std::move(opening);
    auto reading = op.client->get_profile();
    json::object profile = co_await std::move(reading);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::optional<std::string> address = optional_text(profile, "emailAddress");
    result = TestConnectionResult{
        .success = true,
        .latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
        .server_capabilities = {"gmail-api-v1", "emailAddress:" + (address ? *address : std::string("?"))},
    };
  } catch (...) {
    if (core::is_cancellation(std::current_exception())) throw;
    // The failure is stored and dealt with after the block because C++ does not allow co_await
    // inside a catch handler, and close() has to be awaited.
    failure = std::current_exception();
  }
  // Runs after a failure as well: the token may have been renewed before the call that failed, and
  // is then still offered to the port.
  auto closing = close(op);
  co_await std::move(closing);
  if (failure) co_return ports_.classify_error(failure);
  co_return result;
}

boost::asio::awaitable<SendResult> GmailSender::send(SendRequest request) {
  if (mock) {
    std::string id = core::mail::mock_message_id("gmail-");
    // Logs lengths and counts, not the address or the subject itself.
    log::info("gmail.send.mock", {{"to_len", text::length(request.to_email)},
                                  {"subject_len", text::length(request.subject)},
                                  {"attachments", request.attachments.size()}});
    co_return SendResult{.success = true, .message_id = std::move(id), .sent_at = core::now_utc()};
  }
  if (!authorised(account))
    co_return SendResult{.success = false,
                         .sent_at = core::now_utc(),
                         .error_code = std::string(ERR_AUTH_FAILED),
                         .error_message = std::string(GMAIL_NOT_AUTHORISED_SEND)};
  // Taken now because the address is moved out of the request below, while the success log still
  // needs its length.
  const std::size_t to_len = text::length(request.to_email);
  // A message that cannot be built escapes: it is a fault of the caller's input.
  auto built = std::make_unique<BuiltMessage>(core::mail::build_mime_message({
      .mailbox = std::move(request.mailbox),
      .display_name = account.display_name,
      .to_email = std::move(request.to_email),
      .subject = std::move(request.subject),
      .body_html = std::move(request.body_html),
      .body_plain = std::move(request.body_plain),
      .message_id = std::move(request.message_id_header),
      .inline_images = std::move(request.inline_images),
      .attachments = std::move(request.attachments),
      .lang = std::move(request.lang),
      .list_unsubscribe = request.list_unsubscribe,
  }));
  // Copied before the built message moves into the worker's lambda, which destroys it.
  const std::string message_id = built->message_id;
  // The very bytes SMTP would send, encoded off the event loop; the tree and the plain bytes are
  // dropped as soon as the next form exists.
  auto encoding = runtime::run_blocking([built = std::move(built)]() mutable {
    std::string bytes = built->serialize();
    built.reset();
    return send_body_for(bytes);
  });
  std::string body = co_await std::move(encoding);

  Operation op;
  std::exception_ptr failure;
  json::object response;
  try {
    auto opening = open(op);
    co_await std::move(opening);
    auto sending = op.client->send_message(std::move(body));
    response = co_await std::move(sending);
  } catch (...) {
    if (core::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  auto closing = close(op);
  co_await std::move(closing);
  if (failure) {
    TestConnectionResult verdict = ports_.classify_error(failure);
    SendResult result{.success = false, .sent_at = core::now_utc()};
    // A failed result must carry a code, so an absent or empty one from the classifier becomes
    // ERR_UNKNOWN.
    result.error_code = verdict.error_code && !verdict.error_code->empty() ? *verdict.error_code
                                                                            : std::string(ERR_UNKNOWN);
    result.error_message = verdict.error_message;
    // Without a client no send can have been attempted, so the outcome is known and the flag stays
    // false. Otherwise the client says whether Gmail may have accepted the message despite the
    // failure.
    result.delivery_unknown = op.client && op.client->delivery_unknown();
    co_return result;
  }
  // Read before the response is moved into the result below.
  std::optional<std::string> thread_id = optional_text(response, "threadId");
  log::info("gmail.send.ok", {{"to_len", to_len},
                              {"gmail_id", optional_text(response, "id").value_or("")},
                              {"thread_id", thread_id.value_or("")}});
  // The message_id is the Message-ID header of the built mail, the value an answer names in
  // In-Reply-To. Gmail's own id goes to the log and stays in the raw response.
  co_return SendResult{.success = true,
                       .message_id = message_id,
                       .thread_id = std::move(thread_id),
                       .sent_at = core::now_utc(),
                       .raw_provider_response = std::move(response)};
}

std::string gmail_reply_query(const core::mail::ReplyCheckStart& start) {
  // The query works in whole seconds, so the start is rounded down: 1700000000.9 s becomes
  // 1700000000. Rounding up could miss a message from that same second.
  const std::int64_t after = std::chrono::floor<std::chrono::seconds>(start.since.time_since_epoch()).count();
  return "in:inbox after:" + std::to_string(after);
}

// Unlike _parse_internal_date(), this keeps "no date" apart from a real one instead of putting the
// current time in its place.
std::optional<std::int64_t> _internal_date_millis(const json::value* internal_date) {
  if (!internal_date) return std::nullopt;
  if (internal_date->is_string()) return text::parse_py_int(std::string_view(internal_date->as_string()));
  if (internal_date->is_int64()) return internal_date->as_int64();
  if (internal_date->is_uint64()) return static_cast<std::int64_t>(internal_date->as_uint64());
  return std::nullopt;
}

namespace {

// One message of a check read: its record when it is reported, the internalDate it carries, and
// how its reading went.
struct GmailRead {
  // May be set together with error: it is then the record made from the headers alone, and
  // settle() decides whether that is enough to report.
  std::optional<ReplyDetected> reply;
  std::optional<std::int64_t> internal_ms;
  // Tells a failure of the metadata step from a later one of the full form; settle() picks its log
  // event by it and uses the header record only when it is true.
  bool header_read = false;
  bool gone = false;  // Gmail no longer has it (404)
  std::exception_ptr error;
};

bool is_not_found(const std::exception_ptr& error) {
  try {
    // The pointer must not be null, as rethrowing a null exception pointer is undefined. The
    // caller passes one just caught.
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    return e.status() == 404;
  } catch (...) {
    return false;
  }
}

// Reads one message: its metadata, then, when it is an answer or may hold a report, its full
// form. A failure of either is the message's failure: it is never reported half-read.
boost::asio::awaitable<GmailRead> read_gmail_message(GmailClient& client, const std::string& id) {
  // The coroutine frame holds client and id as references, not copies, so both must stay valid
  // until the awaited call ends; check_replies() passes ids from lists it leaves unchanged during
  // the wait.
  GmailRead read;
  try {
    auto meta_call = client.get_message(id, "metadata");
    json::object meta = co_await std::move(meta_call);
    read.internal_ms = _internal_date_millis(field(meta, "internalDate"));
    std::map<std::string, std::string> headers;
    const json::object& payload = object_or_empty(meta, "payload");
    if (const json::value* list = field(payload, "headers"); list && list->is_array())
      for (const json::value& h : list->as_array()) {
        if (!h.is_object()) continue;
        // Names are stored in lower case so that the lookups below ignore case. When a header
        // occurs twice, the last value stays.
        headers[text::lower(as_text(field(h.as_object(), "name")))] = as_text(field(h.as_object(), "value"));
      }
    std::optional<std::string> in_reply_to;
    if (auto it = headers.find("in-reply-to"); it != headers.end()) in_reply_to = it->second;
    std::string subject;
    if (auto it = headers.find("subject"); it != headers.end()) subject = it->second;
    auto from = headers.find("from");
    std::string from_email = _extract_email(from != headers.end() ? from->second : std::string());
    // Any one of three signs makes it an answer: a non-empty In-Reply-To, a subject that asks to
    // unsubscribe, or a bounce sender's address.
    const bool answer = (in_reply_to && !in_reply_to->empty()) || core::mail::is_unsubscribe_subject(subject) ||
                        core::mail::_is_bounce_sender(from_email);
    auto content_type = headers.find("content-type");
    // The content type alone is just a hint, so such a message is reported only if its full form
    // really holds a delivery status.
    const bool report_only =
        !answer && content_type != headers.end() && core::mail::may_hold_report(content_type->second);
    read.header_read = true;
    // Ordinary mail ends here after one request; the full form is not fetched.
    if (!answer && !report_only) co_return read;
    auto header_value = [&headers](const char* name) -> std::optional<std::string> {
      auto it = headers.find(name);
      if (it == headers.end()) return std::nullopt;
      return it->second;
    };
    ReplyDetected reply;
    auto mid = headers.find("message-id");
    // Without a Message-ID header, Gmail's own id serves as the identifier.
    reply.message_id = mid != headers.end() ? mid->second : id;
    reply.in_reply_to = std::move(in_reply_to);
    reply.from_email = std::move(from_email);
    reply.auto_submitted =
        core::mail::marks_auto_reply(header_value("auto-submitted"), header_value("x-autoreply"), header_value("precedence"));
    reply.subject = std::move(subject);
    reply.received_at = _parse_internal_date(field(meta, "internalDate"));
    // Kept for the header alone until the full form is read.
    read.reply = reply;

    auto full_call = client.get_message(id, "full");
    json::object full = co_await std::move(full_call);
    core::mail::DeliveryReport report = _read_payload_report(object_or_empty(full, "payload"));
    std::string preview = _extract_plain_text(object_or_empty(full, "payload"));
    // The snippet stands in when there is no plain text part, as in HTML-only mail. It arrives
    // with HTML entities, which are turned back into characters.
    if (preview.empty()) preview = text::html::unescape(as_text(field(full, "snippet")));
    if (report_only && !report.delivery_status) {
      // Takes back the header record stored above; otherwise ordinary mail with a report-like
      // content type would be reported as a reply.
      read.reply.reset();
      co_return read;
    }
    reply.delivery_status = report.delivery_status;
    reply.report_recipients = std::move(report.recipients);
    reply.returned_message_id = std::move(report.returned_message_id);
    reply.body_preview = std::move(preview);
    read.reply = std::move(reply);
  } catch (...) {
    if (core::is_cancellation(std::current_exception())) throw;
    // The error is returned in the record instead of thrown, so one unreadable message does not
    // end the whole check.
    read.error = std::current_exception();
    read.gone = is_not_found(read.error);
  }
  co_return read;
}

// The ids of the messages a users.history page adds to the inbox: every messageAdded record,
// and a labelAdded one only when the labels it adds hold INBOX.
std::vector<std::string> inbox_additions(const json::object& page) {
  // Keeps the order of the records and may hold an id twice, for instance when a message was added
  // and then labelled; check_replies() removes the repeats.
  std::vector<std::string> out;
  const json::value* history = field(page, "history");
  if (!history || !history->is_array()) return out;
  const auto has_inbox = [](const json::value* labels) {
    if (!labels || !labels->is_array()) return false;
    for (const json::value& l : labels->as_array())
      if (l.is_string() && l.as_string() == "INBOX") return true;
    return false;
  };
  const auto message_id = [](const json::value& entry) -> std::optional<std::string> {
    if (!entry.is_object()) return std::nullopt;
    const json::value* message = field(entry.as_object(), "message");
    if (!message || !message->is_object()) return std::nullopt;
    return optional_text(message->as_object(), "id");
  };
  for (const json::value& record : history->as_array()) {
    if (!record.is_object()) continue;
    const json::object& r = record.as_object();
    if (const json::value* added = field(r, "messagesAdded"); added && added->is_array())
      for (const json::value& entry : added->as_array()) {
        const json::value* labels = entry.is_object() && field(entry.as_object(), "message") &&
                                            field(entry.as_object(), "message")->is_object()
                                        ? field(field(entry.as_object(), "message")->as_object(), "labelIds")
                                        : nullptr;
        // A message whose own label list is given but lacks INBOX is passed over, such as one
        // labelled just SENT. One without a labelIds field is kept, since nothing says it is
        // outside the inbox.
        if (labels && !has_inbox(labels)) continue;
        if (std::optional<std::string> id = message_id(entry); id && !id->empty()) out.push_back(std::move(*id));
      }
    if (const json::value* added = field(r, "labelsAdded"); added && added->is_array())
      for (const json::value& entry : added->as_array()) {
        // These labelIds belong to the entry and name the labels this change added, not all the
        // labels the message has.
        if (!entry.is_object() || !has_inbox(field(entry.as_object(), "labelIds"))) continue;
        if (std::optional<std::string> id = message_id(entry); id && !id->empty()) out.push_back(std::move(*id));
      }
  }
  return out;
}

}  // namespace

std::string gmail_mailbox_digest(std::string_view mailbox_email) {
  // Case and outer blanks are removed first, so different spellings of one address share a digest.
  // Changing this text would make stored marks mismatch, and check_replies() would then fall back
  // to the time query.
  return reply_mailbox_digest("gmail\n" + text::lower(text::strip(mailbox_email)));
}

boost::asio::awaitable<core::mail::ReplyCheck> GmailSender::check_replies(core::mail::ReplyCheckStart start) {
  core::mail::ReplyCheck check;
  if (mock) co_return core::mail::ReplyCheck{.completed = true, .replies = {}, .mark = start.mark};
  if (!authorised(account)) co_return check;
  const std::string mailbox = gmail_mailbox_digest(account.mailbox_email);
  // A mark of another mailbox is no mark.
  if (start.mark.mailbox != mailbox) start.mark = {};
  const core::Instant now = core::now_utc();
  // Built after the mark may have been cleared, so the retries of another mailbox are not carried
  // over.
  core::mail::ReplyRetryList retries(start, now);
  std::vector<ReplyDetected>& replies = check.replies;
  std::optional<std::string> history_id;
  Operation op;
  std::exception_ptr failure;
  // What becomes of one message read: reported, listed again, or passed over (reported from its
  // header alone when that answers a sent mail).
  const auto settle = [&](const std::string& id, GmailRead read) {
    if (!read.error) {
      if (read.reply) replies.push_back(std::move(*read.reply));
      return;
    }
    if (read.gone) return;  // deleted since it was listed
    log::error(read.header_read ? "gmail.check_replies.body_fetch_error" : "gmail.check_replies.fetch_error",
               {{"msg_id", id}, {"exc_info", log::ExceptionRef{read.error}}});
    // The failure is recorded for a later check. When failed() returns false, nothing is reported
    // now; when it returns true, the header record goes out, provided it names the mail it
    // answers.
    if (!retries.failed(core::mail::ReplyRetry{.id = id})) return;
    if (read.header_read && read.reply && read.reply->in_reply_to && !read.reply->in_reply_to->empty())
      replies.push_back(std::move(*read.reply));
  };
  try {
    auto opening = open(op);
    co_await std::move(opening);
    // The messages earlier checks could not read, first.
    std::vector<std::string> listed;
    for (const core::mail::ReplyRetry& r : start.mark.retries) {
      if (r.id.empty()) continue;
      // Remembered so that the main loop does not read the message a second time when the history
      // or the listing names it too.
      listed.push_back(r.id);
      auto reading = read_gmail_message(*op.client, r.id);
      GmailRead read = co_await std::move(reading);
      settle(r.id, std::move(read));
    }
    // The messages added to the inbox since the mark's history id, every page; the new mark is
    // the history id of the first page's answer, so that a record added while paging is listed
    // again next time (the stored events keep out what is read twice).
    std::vector<std::string> ids;
    std::optional<std::string> page_token;
    bool from_history = start.mark.history_id.has_value();
    if (from_history) {
      try {
        do {
          net::HeaderList params{{"startHistoryId", *start.mark.history_id},
                                 {"historyTypes", "messageAdded"},
                                 {"historyTypes", "labelAdded"},
                                 {"labelId", "INBOX"}};
          if (page_token) params.emplace_back("pageToken", *page_token);
          auto history_call = op.client->get("/gmail/v1/users/me/history", params);
          json::object page = co_await std::move(history_call);
          // Set from the first page and left alone on later ones.
          if (!history_id) history_id = optional_text(page, "historyId");
          // Removes repeats within a page and across pages while keeping Gmail's order.
          for (std::string& id : inbox_additions(page))
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
          page_token = optional_text(page, "nextPageToken");
          // An empty token counts as the last page; kept, it would make the loop ask again without
          // end or with a meaningless token.
          if (page_token && page_token->empty()) page_token.reset();
        } while (page_token);
        if (!history_id) throw core::LookupError("historyId");
      } catch (const HttpError& e) {
        // A history id too old for Gmail to keep: the instant rule, as without a mark.
        if (e.status() != 404) throw;
        // Everything gathered from the history is dropped, including the page token, which belongs
        // to the history call and would be wrong for the message listing below. The fallback
        // itself runs after the handler, where awaiting is allowed.
        from_history = false;
        ids.clear();
        history_id.reset();
        page_token.reset();
      }
    }
    if (!from_history) {
      auto profile_call = op.client->get_profile();
      json::object profile = co_await std::move(profile_call);
      // The profile's history id is fetched before the listing starts. A message that arrives
      // while the pages are read is then newer than the mark and turns up in the next check's
      // history.
      history_id = optional_text(profile, "historyId");
      if (!history_id || history_id->empty()) throw core::LookupError("historyId");
    }
    const std::string query = gmail_reply_query(start);
    if (!from_history) do {
      net::HeaderList params{{"q", query}, {"maxResults", std::to_string(LIST_MAX_RESULTS)}};
      if (page_token) params.emplace_back("pageToken", *page_token);
      auto listing_call = op.client->get("/gmail/v1/users/me/messages", params);
      json::object listing = co_await std::move(listing_call);
      // A listing with no messages field simply adds nothing.
      if (const json::value* messages = field(listing, "messages"); messages && !messages->is_null()) {
        for (const json::value& entry : messages->as_array()) {
          const json::value* id = field(entry.as_object(), "id");
          // An entry without an id fails the whole check. Skipping it would let the mark move past
          // a message that was neither read nor put on the retry list.
          if (!id) throw core::LookupError("id");
          ids.push_back(as_text(id));
        }
      }
      page_token = optional_text(listing, "nextPageToken");
      if (page_token && page_token->empty()) page_token.reset();
    } while (page_token);

    for (const std::string& id : ids) {
      if (std::find(listed.begin(), listed.end(), id) != listed.end()) continue;
      auto reading = read_gmail_message(*op.client, id);
      GmailRead read = co_await std::move(reading);
      settle(id, std::move(read));
    }
  } catch (...) {
    if (core::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  auto closing = close(op);
  co_await std::move(closing);
  if (failure) {
    log::warning("gmail.check_replies.error",
                 {{"error", core::log::redaction::redact_emails(core::mail::failure_text(failure))}});
    // Replies gathered before the failure are not returned: the result carries no new mark, so it
    // must not look like a partly finished check.
    co_return core::mail::ReplyCheck{};
  }
  check.completed = true;
  // A message that could not be read is in the retry list: the mark moves past it.
  check.mark = {};
  // The mark is filled in only here, after all pages and messages have been gone through. The
  // digest ties it to this mailbox, so the next check can tell whether the history id applies.
  check.mark.history_id = history_id;
  check.mark.mailbox = mailbox;
  check.mark.retries = retries.finish(check.skipped);
  co_return check;
}

}  // namespace vokmar::mail
