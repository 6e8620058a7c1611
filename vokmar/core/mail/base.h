#pragma once
// The contract between the rest of the system and the mail transports: the account view a
// transport reads, the records its operations return, the five error codes, and the abstract
// sender every transport derives from. Nothing here reaches the database, the keystore, the
// settings or HTTP; what a transport needs from those comes in as ports.

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "vokmar/core/cancellation.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/mail/delivery_report.h"
#include "vokmar/core/mail/records.h"
#include "vokmar/core/time.h"

namespace vokmar::core::mail {

// --- error codes: stored in send records and compared by the reply poller, so exact ---
inline constexpr std::string_view ERR_AUTH_FAILED = "AUTH_FAILED";
inline constexpr std::string_view ERR_CONNECT_FAILED = "CONNECT_FAILED";
inline constexpr std::string_view ERR_RECIPIENT_REJECTED = "RECIPIENT_REJECTED";
inline constexpr std::string_view ERR_TOKEN_EXPIRED = "TOKEN_EXPIRED";
inline constexpr std::string_view ERR_UNKNOWN = "UNKNOWN";

// The codes that prove a message never left, in this order.
inline constexpr std::array<std::string_view, 3> ERR_CODES_NEVER_TRANSMITTED = {
    ERR_AUTH_FAILED, ERR_TOKEN_EXPIRED, ERR_RECIPIENT_REJECTED};

// True when a send record with this code (none counts as no code) proves nothing left.
bool never_transmitted(const std::optional<std::string>& error_code) noexcept;

// Characters (code points, not bytes) a reply's text is cut to for its preview.
inline constexpr std::size_t REPLY_BODY_PREVIEW_MAX_CHARS = 2000;

// The first REPLY_BODY_PREVIEW_MAX_CHARS code points of `text`.
std::string body_preview(std::string_view text);

// --- failure kinds ---
// Each kind has a stable type_name(); failure texts are "{Kind}: {message}" (failure_text), and
// the Gmail classifier reads them.

// The account's secret cannot be obtained: keystore locked, ciphertext not decryptable.
VOKMAR_DECLARE_ERROR(CredentialUnavailableError, Error);
// The MIME builder refused the message (a header value spanning lines, a control character in a
// part's header input, a mailbox address outside ASCII). It escapes a transport's send.
VOKMAR_DECLARE_ERROR(MessageBuildError, ValueError);

// "{Kind}: {message}" of a failure, the kind being its stable type name.
std::string failure_text(const std::exception& e);
// The same for a held exception; "Exception: " for one that is no std::exception.
std::string failure_text(const std::exception_ptr& error);

// True for the error a cancelled asynchronous operation ends with. A cancellation is never a
// failure: transports let it propagate unclassified.
using core::is_cancellation;

// A made-up Message-ID of mock mode: "<mock-" + tag + the current time as seconds since the
// epoch with its fraction (shortest decimal form) + "@vokmar>". Tags: "gmail-" or "".
std::string mock_message_id(std::string_view tag = "");

// --- account view: exactly the account fields the transports read ---
struct AccountView {
  std::string mailbox_email;
  std::string display_name;
  std::optional<std::string> smtp_host;
  std::optional<std::int64_t> smtp_port;
  bool smtp_use_ssl = false;
  bool smtp_use_tls = true;
  std::optional<std::string> smtp_username;
  std::optional<std::string> smtp_password_encrypted;
  std::optional<std::string> imap_host;
  std::optional<std::int64_t> imap_port;
  std::optional<std::string> gmail_refresh_token_encrypted;
};

// --- results ---
struct SendResult {
  bool success = false;
  std::optional<std::string> message_id;  // angle brackets included; set whenever success
  std::optional<std::string> thread_id;   // the provider's conversation id (Gmail), else none
  Instant sent_at{};                      // when the attempt ended, failures too
  std::optional<std::string> error_code;  // one of the five codes whenever !success
  std::optional<std::string> error_message;
  std::optional<boost::json::object> raw_provider_response;  // diagnosis only
  // Set by a transport on a failed result when the whole message was handed to the relay and no
  // verdict came back: the message may have been delivered, so it must not be sent again.
  bool delivery_unknown = false;
};

struct TestConnectionResult {
  bool success = false;
  std::optional<std::int64_t> latency_ms;
  std::vector<std::string> server_capabilities;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
};

struct ReplyDetected {
  std::string message_id;
  std::optional<std::string> in_reply_to;
  std::string from_email;
  std::string subject;
  std::string body_preview;
  Instant received_at{};
  std::int32_t received_offset_minutes = 0;  // the zone it carried: 0 for UTC
  // What the message says as a delivery report: whether it holds a delivery-status part, its
  // recipient blocks, and the Message-ID of the message it returns.
  bool delivery_status = false;
  std::vector<ReportRecipient> report_recipients;
  std::optional<std::string> returned_message_id;
  // It carries Auto-Submitted (other than "no"), X-Autoreply or Precedence: auto_reply.
  bool auto_submitted = false;
};

// A message a reply check could not read: the next checks read it by itself, first. IMAP names
// it by its UID under the mark's UIDVALIDITY, Gmail by its message id.
struct ReplyRetry {
  std::int64_t uid = 0;
  std::string id;
  std::int64_t failures = 0;         // checks whose own read of it failed
  std::int64_t first_failed_ms = 0;  // when the first of them ended (milliseconds since the epoch)

  bool operator==(const ReplyRetry&) const = default;
};

// Where a mailbox's last completed reply check ended. IMAP: the INBOX's UIDVALIDITY and the
// highest UID examined; Gmail: the mailbox's historyId (an older mark: the newest internalDate
// examined, milliseconds since the epoch). `mailbox` is the digest of the server and login the
// check read (a mark of another one is no mark); `retries` the messages still to be read.
// All empty: no mark yet.
struct ReplyCheckMark {
  std::optional<std::int64_t> uid_validity;
  std::int64_t last_uid = 0;
  std::optional<std::int64_t> newest_internal_ms;
  std::optional<std::string> history_id;
  std::string mailbox;
  std::vector<ReplyRetry> retries;

  bool operator==(const ReplyCheckMark&) const = default;
};

// What a reply check starts from: the mark of the last completed check, or (none, or one the
// mailbox no longer honours) the instant `since`. A listed message that failed in
// REPLY_RETRY_CHECKS checks is passed over once `pass_over_after` has gone by since its first
// failure.
struct ReplyCheckStart {
  Instant since{};
  ReplyCheckMark mark{};
  std::chrono::seconds pass_over_after{3600};
};

// A reply check's outcome. `completed` is false when the mailbox could not be read (no
// credential, network, server): its replies are then empty and its mark means nothing.
// `skipped` names the messages (UID or id) the check passed over for good.
struct ReplyCheck {
  bool completed = false;
  std::vector<ReplyDetected> replies;
  ReplyCheckMark mark;  // where the next check starts; completed only
  std::vector<std::string> skipped;
};

// The checks a listed message may fail before it is passed over, and the length of the list.
inline constexpr std::int64_t REPLY_RETRY_CHECKS = 3;
inline constexpr std::size_t REPLY_RETRY_MAX = 100;

// The retry list a check builds from the one it started with.
class ReplyRetryList {
 public:
  ReplyRetryList(const ReplyCheckStart& start, Instant now);
  // The entry of this message in the list the check started with; none when not listed.
  const ReplyRetry* listed(const ReplyRetry& message) const;
  // Its own read failed in this check: true when it is passed over now (named in `skipped`),
  // else it is listed with one more failure.
  bool failed(ReplyRetry message);
  // Not read in this check (no session left for it): listed as it was, or anew without failure.
  void deferred(ReplyRetry message);
  // The list the next check starts with (the oldest beyond REPLY_RETRY_MAX passed over, named in
  // `skipped`), and the names of the messages passed over.
  std::vector<ReplyRetry> finish(std::vector<std::string>& skipped);

 private:
  std::vector<ReplyRetry> old_;
  std::vector<ReplyRetry> next_;
  std::vector<std::string> skipped_;
  std::int64_t now_ms_;
  std::int64_t pass_over_ms_;
};

// The name of a listed message in a log line: its UID, or its id.
std::string retry_name(const ReplyRetry& message);

// What `send` takes; every field named, the first four required.
struct SendRequest {
  std::string mailbox;
  std::string to_email;
  std::string subject;
  std::string body_html;
  std::optional<std::string> body_plain;
  std::vector<InlineImage> inline_images;
  std::vector<Attachment> attachments;
  std::optional<std::string> message_id_header;
  std::optional<std::string> lang;
  bool list_unsubscribe = false;
};

// The abstract sender. A transport reports every failure of the mail exchange in its result and
// raises nothing for it; a failed message build and a cancellation propagate.
class BaseSender {
 public:
  explicit BaseSender(AccountView account, bool mock = false) : account(std::move(account)), mock(mock) {}
  virtual ~BaseSender() = default;
  BaseSender(const BaseSender&) = delete;
  BaseSender& operator=(const BaseSender&) = delete;

  virtual boost::asio::awaitable<TestConnectionResult> test_connection() = 0;
  virtual boost::asio::awaitable<SendResult> send(SendRequest request) = 0;
  virtual boost::asio::awaitable<ReplyCheck> check_replies(ReplyCheckStart start) = 0;

  const AccountView account;
  const bool mock;
};

}  // namespace vokmar::core::mail
