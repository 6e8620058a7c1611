#include "vokmar/mail/imap_reply_check.h"

#include <openssl/crypto.h>

#include <array>
#include <exception>
#include <optional>

#include "vokmar/core/log/log.h"
#include "vokmar/core/log/redaction.h"
#include "vokmar/core/mail/delivery_report.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/core/mail/reply_preview.h"

namespace vokmar::mail {

namespace log = core::log;
using core::mail::ReplyDetected;

namespace {

struct Secret {
  std::string value;
  ~Secret() {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
};

void log_no_password(const std::exception& e) {
  log::warning("smtp.check_replies.no_password",
               {{"error_type", core::exception_type_name(e)},
                {"error", core::log::redaction::redact_emails(std::string(e.what()))}});
}

void log_imap_error(const std::string& host, const std::exception_ptr& error) {
  log::warning("smtp.check_replies.imap_error",
               {{"host", host}, {"error", core::log::redaction::redact_emails(core::mail::failure_text(error))}});
}

void log_message_error(std::string_view event, const std::string& number, const std::exception_ptr& error) {
  log::emit(log::Level::exception, event, {{"msg_id", number}, {"exc_info", log::ExceptionRef{error}}});
}

// The bytes a fetch brought: the literal of the first FETCH item that carries one; none when the
// answer is not OK, holds nothing, or no item carries bytes.
const std::string* fetched_bytes(const net::ImapResponse& response) {
  if (!response.ok()) return nullptr;
  for (const net::ImapItem* item : response.items_of("FETCH"))
    if (item->literal) return item->literal->empty() ? nullptr : &*item->literal;
  return nullptr;
}

std::vector<std::string> split_numbers(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The record of a message whose header answer makes it a reply, an unsubscribe request or a
// possible delivery report, its preview still empty; none when the message is passed over.
// `report_only` is set for a message kept only because its parts may hold a report.
std::optional<ReplyDetected> reply_of_header(const net::ImapResponse& header, bool& report_only) {
  const std::string* bytes = fetched_bytes(header);
  if (!bytes) return std::nullopt;
  core::mail::ReplyHeaders fields = core::mail::parse_reply_headers(*bytes);
  const bool answer = fields.in_reply_to || core::mail::is_unsubscribe_subject(fields.subject) ||
                      core::mail::_is_bounce_sender(fields.from_email);
  report_only = !answer && core::mail::may_hold_report(fields.content_type);
  if (!answer && !report_only) return std::nullopt;
  ReplyDetected reply;
  reply.auto_submitted = fields.auto_submitted;
  reply.message_id = std::move(fields.message_id);
  reply.in_reply_to = std::move(fields.in_reply_to);
  reply.from_email = std::move(fields.from_email);
  reply.subject = std::move(fields.subject);
  const core::DateTime received =
      core::mail::_parse_imap_date(fields.date ? std::optional<std::string_view>(*fields.date) : std::nullopt);
  reply.received_at = received.instant();
  reply.received_offset_minutes = static_cast<std::int32_t>(received.offset.value_or(std::chrono::minutes{0}).count());
  return reply;
}

// The preview and the report of a fetched message.
void read_body(const net::ImapResponse& body, ReplyDetected& reply) {
  const std::string* bytes = fetched_bytes(body);
  if (!bytes) return;
  core::mail::DeliveryReport report = core::mail::read_delivery_report(*bytes);
  reply.delivery_status = report.delivery_status;
  reply.report_recipients = std::move(report.recipients);
  reply.returned_message_id = std::move(report.returned_message_id);
  reply.body_preview = core::mail::_extract_text_body(*bytes);
}

}  // namespace

std::optional<std::int64_t> imap_fetched_uid(const net::ImapResponse& response) {
  for (const net::ImapItem* item : response.items_of("FETCH")) {
    const std::string& t = item->text;
    for (std::size_t at = t.find("UID "); at != std::string::npos; at = t.find("UID ", at + 1)) {
      if (at > 0 && t[at - 1] != '(' && t[at - 1] != ' ') continue;
      std::size_t i = at + 4;
      std::int64_t value = 0;
      std::size_t digits = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 12) value = value * 10 + (t[i++] - '0'), ++digits;
      if (digits > 0) return value;
    }
  }
  return std::nullopt;
}

namespace {

// The number after `key` in a bracketed response code "[KEY n]" of an untagged OK line.
std::optional<std::int64_t> response_code_number(const net::ImapResponse& response, std::string_view key) {
  for (const net::ImapItem* item : response.items_of("OK")) {
    std::string_view t = item->text;
    if (t.empty() || t.front() != '[') continue;
    t.remove_prefix(1);
    if (t.size() <= key.size() || t.substr(0, key.size()) != key || t[key.size()] != ' ') continue;
    t.remove_prefix(key.size() + 1);
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (digits < t.size() && digits < 12 && t[digits] >= '0' && t[digits] <= '9')
      value = value * 10 + (t[digits++] - '0');
    if (digits > 0) return value;
  }
  return std::nullopt;
}

// One examined message: its record when it is reported, and the failures to log for it.
struct Examined {
  std::string number;
  std::optional<std::int64_t> uid;
  std::optional<ReplyDetected> reply;
  bool report_only = false;        // kept only if its parts hold a delivery report
  std::exception_ptr fetch_error;  // the message is passed over
  std::exception_ptr body_error;   // its preview stays empty
};

// The header fetches of all the messages, then the body fetches of those picked, each set
// pipelined: the server is not waited for between two messages. Every message is handled under
// its own guard as its answer comes; its failures are logged afterwards, message by message.
// Messages whose UID is not above `last_uid` are passed over.
void examine_messages(net::ImapClient& client, std::vector<Examined>& examined, std::int64_t last_uid) {
  std::vector<std::string> numbers;
  for (const Examined& e : examined) numbers.push_back(e.number);
  client.fetch_each(numbers, "(UID RFC822.HEADER)", [&](net::ImapFetchOutcome&& o) {
    Examined& e = examined[o.index];
    try {
      if (o.failure) std::rethrow_exception(o.failure);
      e.uid = imap_fetched_uid(o.response);
      if (e.uid && *e.uid <= last_uid) return;  // "n:*" names the newest message even below n
      e.reply = reply_of_header(o.response, e.report_only);
    } catch (...) {
      e.fetch_error = std::current_exception();
    }
  });
  std::vector<Examined*> picked;
  numbers.clear();
  for (Examined& e : examined) {
    if (!e.reply) continue;
    picked.push_back(&e);
    numbers.push_back(e.number);
  }
  client.fetch_each(numbers, "(BODY.PEEK[]<0." + std::to_string(core::mail::_IMAP_BODY_FETCH_MAX_BYTES) + ">)",
                    [&](net::ImapFetchOutcome&& o) {
                      Examined& e = *picked[o.index];
                      try {
                        if (o.failure) std::rethrow_exception(o.failure);
                        read_body(o.response, *e.reply);
                      } catch (...) {
                        e.body_error = std::current_exception();
                        e.reply->body_preview.clear();
                      }
                    });
}

}  // namespace

std::string imap_since_criterion(core::Instant since) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const date::year_month_day ymd{date::floor<date::days>(since)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "SINCE %02u-%s-%04d", static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
  return buf;
}

std::string imap_reply_criteria(const core::mail::ReplyCheckStart& start, std::optional<std::int64_t> uid_validity,
                                core::Instant now) {
  if (!uid_validity || start.mark.uid_validity != uid_validity) return imap_since_criterion(start.since);
  return "UID " + std::to_string(start.mark.last_uid + 1) + ":* " + imap_since_criterion(now - IMAP_MARK_FLOOR);
}

ImapMailboxIds imap_mailbox_ids(const net::ImapResponse& examined) {
  return {response_code_number(examined, "UIDVALIDITY"), response_code_number(examined, "UIDNEXT")};
}

core::mail::ReplyCheck check_replies_sync(const core::mail::AccountView& account,
                                          const std::function<std::string()>& password,
                                          const core::mail::ReplyCheckStart& start,
                                          const ImapReplyCheckOptions& options) {
  const std::string host = account.imap_host.value_or("");
  const std::int64_t port_value = account.imap_port.value_or(0) == 0 ? net::IMAP_TLS_PORT : *account.imap_port;
  const std::string login = account.smtp_username && !account.smtp_username->empty() ? *account.smtp_username
                                                                                      : account.mailbox_email;
  Secret secret;
  try {
    secret.value = password();
  } catch (const core::mail::CredentialUnavailableError& e) {
    log_no_password(e);
    return {};
  } catch (const core::ValueError& e) {
    log_no_password(e);
    return {};
  }

  std::unique_ptr<net::ImapClient> client;
  core::mail::ReplyCheck result;
  std::exception_ptr failure;
  try {
    if (port_value <= 0 || port_value > 65535)
      throw net::ImapError("the IMAP port " + std::to_string(port_value) + " is out of range");
    net::ImapClient::check_login_arguments(login, secret.value);
    net::MailEndpoint endpoint;
    endpoint.host = host;
    endpoint.port = static_cast<std::uint16_t>(port_value);
    endpoint.implicit_tls = true;
    endpoint.timeout = options.timeout;
    endpoint.trust = options.trust ? options.trust : net::default_mail_trust();
    client = net::ImapClient::connect(std::move(endpoint));
    const net::ImapResponse logged_in = client->login(login, secret.value);
    OPENSSL_cleanse(secret.value.data(), secret.value.size());
    if (!logged_in.ok()) throw net::ImapError("LOGIN failed: " + logged_in.status + " " + logged_in.text);
    const net::ImapResponse selected = client->examine("INBOX");
    if (!selected.ok()) throw net::ImapError("EXAMINE failed: " + selected.status + " " + selected.text);
    const ImapMailboxIds ids = imap_mailbox_ids(selected);
    // A server that names no UIDVALIDITY gets the instant rule each time, and no mark.
    const bool from_mark = ids.uid_validity && start.mark.uid_validity == ids.uid_validity;
    const std::int64_t last_uid = from_mark ? start.mark.last_uid : 0;
    const net::ImapResponse found = client->search(imap_reply_criteria(start, ids.uid_validity, core::now_utc()));
    if (!found.ok()) throw net::ImapError("SEARCH failed: " + found.status + " " + found.text);
    const auto lines = found.items_of("SEARCH");
    std::vector<std::string> numbers;
    if (!lines.empty()) numbers = split_numbers(lines.front()->text);
    // Sequence numbers rise with UIDs: the oldest first, as many as one check examines.
    const bool capped = numbers.size() > IMAP_HITS_EXAMINED;
    if (capped) numbers.resize(IMAP_HITS_EXAMINED);
    std::vector<Examined> examined;
    for (std::string& number : numbers) examined.push_back(Examined{std::move(number), {}, {}, {}, {}, {}});
    examine_messages(*client, examined, last_uid);
    // The mark moves over the messages examined in order, and stops before one that failed.
    result.mark.uid_validity = ids.uid_validity;
    result.mark.last_uid = last_uid;
    bool stopped = false;
    for (Examined& e : examined) {
      if (e.fetch_error) {
        log_message_error("smtp.check_replies.fetch_error", e.number, e.fetch_error);
        stopped = true;
        continue;
      }
      if (e.body_error) {
        log_message_error("smtp.check_replies.body_fetch_error", e.number, e.body_error);
        stopped = true;
      }
      if (!e.uid) stopped = true;  // a server that did not say which message it was
      if (!stopped && *e.uid > result.mark.last_uid) result.mark.last_uid = *e.uid;
      if (e.reply && !(e.report_only && !e.reply->delivery_status)) result.replies.push_back(std::move(*e.reply));
    }
    // Nothing new in the span: every other message below UIDNEXT arrived before it.
    if (!stopped && !capped && result.mark.last_uid == last_uid && ids.uid_next && *ids.uid_next - 1 > last_uid)
      result.mark.last_uid = *ids.uid_next - 1;
    if (!ids.uid_validity) result.mark = {};
    result.completed = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (client) {
    // CLOSE and LOGOUT go out together: the server runs them one after the other anyway.
    std::optional<std::string> closing;
    try {
      closing = client->queue("CLOSE", {});
    } catch (...) {
    }
    client->send_logout();
    try {
      if (closing) (void)client->answer(*closing);
    } catch (...) {
    }
    try {
      client->logout();
    } catch (...) {
    }
    client->close();
  }
  if (failure) {
    log_imap_error(host, failure);
    return {};
  }
  return result;
}

}  // namespace vokmar::mail
