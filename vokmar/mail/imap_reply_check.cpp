#include "vokmar/mail/imap_reply_check.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <map>
#include <exception>
#include <optional>

#include "vokmar/core/log/log.h"
#include "vokmar/core/log/redaction.h"
#include "vokmar/core/mail/delivery_report.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/core/mail/reply_preview.h"
#include "vokmar/mail/reply_mailbox_digest.h"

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
std::optional<ReplyDetected> reply_of_header(const std::string* bytes, bool& report_only) {
  if (!bytes || bytes->empty()) return std::nullopt;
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
void read_body(const std::string& bytes_read, ReplyDetected& reply) {
  const std::string* bytes = &bytes_read;
  core::mail::DeliveryReport report = core::mail::read_delivery_report(*bytes);
  reply.delivery_status = report.delivery_status;
  reply.report_recipients = std::move(report.recipients);
  reply.returned_message_id = std::move(report.returned_message_id);
  reply.body_preview = core::mail::_extract_text_body(*bytes);
}

}  // namespace

namespace {

// The number after the first "UID " of `t` that starts a word; none when there is none.
std::optional<std::int64_t> uid_in(std::string_view t) {
  for (std::size_t at = t.find("UID "); at != std::string_view::npos; at = t.find("UID ", at + 1)) {
    if (at > 0 && t[at - 1] != '(' && t[at - 1] != ' ') continue;
    std::size_t i = at + 4;
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 12) value = value * 10 + (t[i++] - '0'), ++digits;
    if (digits > 0) return value;
  }
  return std::nullopt;
}

// One untagged FETCH answer: the message number it names, the UID it carries, and the bytes of
// its first literal.
struct FetchedAnswer {
  std::string number;
  std::optional<std::int64_t> uid;
  const std::string* bytes = nullptr;
};

std::vector<FetchedAnswer> fetched_answers(const net::ImapResponse& response) {
  std::vector<FetchedAnswer> out;
  for (const net::ImapItem* item : response.items_of("FETCH")) {
    const std::string_view t = item->text;
    if (!item->continued) {
      std::size_t digits = 0;
      while (digits < t.size() && digits < 12 && t[digits] >= '0' && t[digits] <= '9') ++digits;
      out.push_back(FetchedAnswer{std::string(t.substr(0, digits)), std::nullopt, nullptr});
    } else if (out.empty()) {
      continue;
    }
    FetchedAnswer& a = out.back();
    // The number itself is no UID: the items start after it.
    if (!a.uid) a.uid = uid_in(item->continued ? t : t.substr(std::min(t.size(), a.number.size())));
    if (item->literal && !a.bytes) a.bytes = &*item->literal;
  }
  return out;
}

// The answer of the message asked for by number (or, with `uid` given, by UID); none when the
// server sent none for it.
std::optional<FetchedAnswer> answer_for(const net::ImapResponse& response, std::string_view number,
                                        std::optional<std::int64_t> uid = std::nullopt) {
  for (FetchedAnswer& a : fetched_answers(response))
    if (uid ? a.uid == uid : (!a.number.empty() && a.number == number)) return std::move(a);
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> imap_fetched_uid(const net::ImapResponse& fetched, std::string_view number) {
  const std::optional<FetchedAnswer> a = answer_for(fetched, number);
  return a ? a->uid : std::nullopt;
}

std::string imap_mailbox_digest(std::string_view host, std::int64_t port, std::string_view login) {
  return reply_mailbox_digest("imap\n" + std::string(host) + "\n" + std::to_string(port) + "\n" + std::string(login));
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

// One examined message: its record when it is reported, and how its reading went.
struct Examined {
  std::string number;  // its message number in the first session; empty when read by UID
  std::optional<std::int64_t> uid;
  std::optional<ReplyDetected> reply;
  bool report_only = false;  // kept only if its parts hold a delivery report
  bool header_read = false;
  bool cut = false;          // its body filled the first window: a report may lie further on
  std::exception_ptr error;  // the header or the body could not be read
  bool body_failed = false;  // the error was the body's
};

// The header answer of a message, read into `e`.
void take_header(const std::optional<FetchedAnswer>& a, Examined& e) {
  if (a && a->uid && !e.uid) e.uid = a->uid;
  e.reply = reply_of_header(a ? a->bytes : nullptr, e.report_only);
  e.header_read = true;
}

// The body answer of a message, read into `e`; one that brought nothing is a failure.
void take_body(const std::optional<FetchedAnswer>& a, Examined& e, std::size_t window) {
  if (!a || !a->bytes || a->bytes->empty()) throw net::ImapError("the FETCH of the body brought nothing");
  read_body(*a->bytes, *e.reply);
  e.cut = a->bytes->size() >= window;
}

std::string body_items(std::size_t bytes) { return "(BODY.PEEK[]<0." + std::to_string(bytes) + ">)"; }

// A report kept only for the delivery-status part it may hold, whose first window held none.
bool wants_whole(const Examined& e) { return e.reply && e.report_only && !e.reply->delivery_status && e.cut; }

// The header fetches of all the messages, then the body fetches of those picked, each set
// pipelined: the server is not waited for between two messages. Every message is handled under
// its own guard as its answer comes.
void examine_messages(net::ImapClient& client, std::vector<Examined>& examined) {
  std::vector<std::string> numbers;
  for (const Examined& e : examined) numbers.push_back(e.number);
  client.fetch_each(numbers, "(UID RFC822.HEADER)", [&](net::ImapFetchOutcome&& o) {
    Examined& e = examined[o.index];
    try {
      if (o.failure) std::rethrow_exception(o.failure);
      if (!o.response.ok()) throw net::ImapError("FETCH failed: " + o.response.status + " " + o.response.text);
      take_header(answer_for(o.response, e.number), e);
    } catch (...) {
      e.error = std::current_exception();
    }
  });
  std::vector<Examined*> picked;
  numbers.clear();
  for (Examined& e : examined) {
    if (!e.reply) continue;
    picked.push_back(&e);
    numbers.push_back(e.number);
  }
  client.fetch_each(numbers, body_items(core::mail::_IMAP_BODY_FETCH_MAX_BYTES), [&](net::ImapFetchOutcome&& o) {
    Examined& e = *picked[o.index];
    try {
      if (o.failure) std::rethrow_exception(o.failure);
      if (!o.response.ok()) throw net::ImapError("FETCH failed: " + o.response.status + " " + o.response.text);
      take_body(answer_for(o.response, e.number), e, core::mail::_IMAP_BODY_FETCH_MAX_BYTES);
    } catch (...) {
      e.error = std::current_exception();
      e.body_failed = true;
    }
  });
}

// One message read by itself, by UID: its header, its body when it is picked, and the whole of
// it (up to IMAP_REPORT_FETCH_MAX_BYTES) when it may hold a report past the first window. A UID
// the server no longer has gives nothing to report.
Examined read_alone(net::ImapClient& client, std::int64_t uid) {
  Examined e;
  e.uid = uid;
  const std::string set = std::to_string(uid);
  try {
    const net::ImapResponse header = client.uid_fetch(set, "(UID RFC822.HEADER)");
    if (!header.ok()) throw net::ImapError("FETCH failed: " + header.status + " " + header.text);
    take_header(answer_for(header, "", uid), e);
    if (!e.reply) return e;
    e.body_failed = true;
    const net::ImapResponse body = client.uid_fetch(set, body_items(core::mail::_IMAP_BODY_FETCH_MAX_BYTES));
    if (!body.ok()) throw net::ImapError("FETCH failed: " + body.status + " " + body.text);
    take_body(answer_for(body, "", uid), e, core::mail::_IMAP_BODY_FETCH_MAX_BYTES);
    if (wants_whole(e)) {
      const net::ImapResponse whole = client.uid_fetch(set, body_items(IMAP_REPORT_FETCH_MAX_BYTES));
      if (!whole.ok()) throw net::ImapError("FETCH failed: " + whole.status + " " + whole.text);
      take_body(answer_for(whole, "", uid), e, IMAP_REPORT_FETCH_MAX_BYTES);
    }
    e.body_failed = false;
  } catch (...) {
    e.error = std::current_exception();
  }
  return e;
}

// The message numbers as a sequence set, runs of consecutive numbers as "a:b".
std::string sequence_set(const std::vector<std::int64_t>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(numbers[i]);
    if (j > i) out += ':' + std::to_string(numbers[j]);
    i = j + 1;
  }
  return out;
}

std::optional<std::int64_t> message_number(std::string_view text) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

// The UID of each hit, asked for all at once (the server reads no message for it); the UID is
// taken only from the answer of a number that was asked for.
std::map<std::string, std::int64_t> uids_of(net::ImapClient& client, const std::vector<std::string>& numbers) {
  std::vector<std::int64_t> asked;
  for (const std::string& n : numbers)
    if (std::optional<std::int64_t> v = message_number(n)) asked.push_back(*v);
  std::map<std::string, std::int64_t> out;
  if (asked.empty()) return out;
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  const net::ImapResponse fetched = client.fetch(sequence_set(asked), "(UID)");
  if (!fetched.ok()) throw net::ImapError("FETCH failed: " + fetched.status + " " + fetched.text);
  for (const FetchedAnswer& a : fetched_answers(fetched)) {
    const std::optional<std::int64_t> n = message_number(a.number);
    if (a.uid && n && std::binary_search(asked.begin(), asked.end(), *n)) out.emplace(a.number, *a.uid);
  }
  return out;
}

// The sessions of one check: the first, then new ones (at most IMAP_NEW_SESSIONS of them) when
// the server ended the one before. Each examines the INBOX and must find the same UIDVALIDITY.
class Sessions {
 public:
  Sessions(net::MailEndpoint endpoint, std::string login, const std::string& password)
      : endpoint_(std::move(endpoint)), login_(std::move(login)), password_(password) {}

  // The first session, opened; failures reach the caller.
  net::ImapClient& open_first(net::ImapResponse& selected) {
    open(selected);
    return *client_;
  }
  // A live session; none when the server ended the last one and no new one may be opened or
  // could be.
  // `keep` new sessions are kept back for later work.
  net::ImapClient* live(std::size_t keep = 0) {
    if (client_ && client_->is_open()) return client_.get();
    end();
    if (spent_ || opened_ + keep >= IMAP_NEW_SESSIONS) return nullptr;
    ++opened_;
    try {
      net::ImapResponse selected;
      open(selected);
      if (imap_mailbox_ids(selected).uid_validity != uid_validity_) throw net::ImapError("UIDVALIDITY changed");
      return client_.get();
    } catch (...) {
      log_reopen_error(std::current_exception());
      spent_ = true;
      end();
      return nullptr;
    }
  }
  void set_uid_validity(std::optional<std::int64_t> v) { uid_validity_ = v; }
  // After a failure: a session the server has ended (Dovecot does after a failed FETCH) is
  // let go, so that the next message gets a new one.
  void probe() {
    if (!client_ || !client_->is_open()) return;
    try {
      if (client_->command("NOOP", {}).ok()) return;
    } catch (...) {
    }
    client_->close();
  }
  // CLOSE and LOGOUT go out together: the server runs them one after the other anyway.
  void end() {
    if (!client_) return;
    std::optional<std::string> closing;
    try {
      closing = client_->queue("CLOSE", {});
    } catch (...) {
    }
    client_->send_logout();
    try {
      if (closing) (void)client_->answer(*closing);
    } catch (...) {
    }
    try {
      client_->logout();
    } catch (...) {
    }
    client_->close();
    client_.reset();
  }
  ~Sessions() { end(); }

 private:
  void open(net::ImapResponse& selected) {
    client_ = net::ImapClient::connect(endpoint_);
    const net::ImapResponse logged_in = client_->login(login_, password_);
    if (!logged_in.ok()) throw net::ImapError("LOGIN failed: " + logged_in.status + " " + logged_in.text);
    selected = client_->examine("INBOX");
    if (!selected.ok()) throw net::ImapError("EXAMINE failed: " + selected.status + " " + selected.text);
  }
  void log_reopen_error(const std::exception_ptr& error) {
    log::warning("smtp.check_replies.reopen_error",
                 {{"host", endpoint_.host}, {"error", core::log::redaction::redact_emails(core::mail::failure_text(error))}});
  }

  net::MailEndpoint endpoint_;
  std::string login_;
  const std::string& password_;
  std::unique_ptr<net::ImapClient> client_;
  std::optional<std::int64_t> uid_validity_;
  std::size_t opened_ = 0;
  bool spent_ = false;
};

bool is_network_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::ImapNetworkError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// What becomes of a message read by itself: reported, listed again, passed over (reported from
// its header alone when that answers a sent mail), or left for the next check.
void settle_alone(Sessions& sessions, std::int64_t uid, core::mail::ReplyRetryList& retries,
                  std::vector<Examined>& reported, std::size_t keep) {
  net::ImapClient* client = sessions.live(keep);
  const core::mail::ReplyRetry key{.uid = uid};
  if (!client) {
    retries.deferred(key);
    return;
  }
  Examined e = read_alone(*client, uid);
  if (e.error && is_network_failure(e.error)) {
    // The session had ended before the message was asked for: that is not its failure.
    sessions.probe();
    if (!(client = sessions.live(keep))) {
      retries.deferred(key);
      return;
    }
    e = read_alone(*client, uid);
  }
  if (e.error) sessions.probe();
  if (!e.error) {
    if (e.reply) reported.push_back(std::move(e));
    return;
  }
  log_message_error(e.body_failed ? "smtp.check_replies.body_fetch_error" : "smtp.check_replies.fetch_error",
                    std::to_string(uid), e.error);
  if (!retries.failed(key)) return;
  if (e.header_read && e.reply && e.reply->in_reply_to && !e.reply->in_reply_to->empty()) {
    e.reply->body_preview.clear();
    e.reply->delivery_status = false;
    e.reply->report_recipients.clear();
    e.reply->returned_message_id.reset();
    e.error = nullptr;
    reported.push_back(std::move(e));
  }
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

std::string imap_reply_criteria(const core::mail::ReplyCheckStart& start, std::optional<std::int64_t> uid_validity) {
  if (!uid_validity || start.mark.uid_validity != uid_validity)
    return imap_since_criterion(start.since - date::days{1});
  return "UID " + std::to_string(start.mark.last_uid + 1) + ":*";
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

  core::mail::ReplyCheck result;
  std::exception_ptr failure;
  std::optional<Sessions> sessions;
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
    sessions.emplace(std::move(endpoint), login, secret.value);
    net::ImapResponse selected;
    sessions->open_first(selected);
    const ImapMailboxIds ids = imap_mailbox_ids(selected);
    sessions->set_uid_validity(ids.uid_validity);
    const std::string mailbox = imap_mailbox_digest(host, port_value, login);
    // A mark of another server or login, or of another UIDVALIDITY, is no mark; a server that
    // names no UIDVALIDITY gets the instant rule each time, and no mark.
    core::mail::ReplyCheckStart from = start;
    if (start.mark.mailbox != mailbox) from.mark = {};
    const bool from_mark = ids.uid_validity && from.mark.uid_validity == ids.uid_validity;
    if (!from_mark) from.mark = {};
    const std::int64_t last_uid = from.mark.last_uid;
    core::mail::ReplyRetryList retries(from, core::now_utc());
    std::vector<Examined> reported;

    // The messages earlier checks could not read, each by itself, first; one new session is kept
    // for the search.
    for (const core::mail::ReplyRetry& listed : from.mark.retries)
      settle_alone(*sessions, listed.uid, retries, reported, 1);

    net::ImapClient* client = sessions->live();
    if (!client) throw net::ImapNetworkError("the IMAP server ended the session");
    const net::ImapResponse found = client->search(imap_reply_criteria(from, ids.uid_validity));
    if (!found.ok()) throw net::ImapError("SEARCH failed: " + found.status + " " + found.text);
    const auto lines = found.items_of("SEARCH");
    std::vector<std::string> numbers;
    if (!lines.empty()) numbers = split_numbers(lines.front()->text);
    // Sequence numbers rise with UIDs: the oldest first, as many as one check examines.
    const bool capped = numbers.size() > IMAP_HITS_EXAMINED;
    if (capped) numbers.resize(IMAP_HITS_EXAMINED);
    const std::map<std::string, std::int64_t> uids = uids_of(*client, numbers);
    std::int64_t newest = last_uid;
    std::vector<Examined> examined;
    for (std::string& number : numbers) {
      Examined e;
      if (auto it = uids.find(number); it != uids.end()) {
        e.uid = it->second;
        newest = std::max(newest, it->second);
        if (it->second <= last_uid) continue;  // "n:*" names the newest message even below n
      }
      e.number = std::move(number);
      examined.push_back(std::move(e));
    }
    examine_messages(*client, examined);
    for (const Examined& e : examined)
      if (e.uid) newest = std::max(newest, *e.uid);
    // A message the pipelined reading failed is read again by itself: the server may have ended
    // the session at another message of the window.
    std::vector<std::int64_t> again;
    for (Examined& e : examined) {
      if (!e.error && !wants_whole(e)) {
        if (e.reply && !(e.report_only && !e.reply->delivery_status)) reported.push_back(std::move(e));
        continue;
      }
      if (e.uid) {
        again.push_back(*e.uid);
      } else {
        log_message_error("smtp.check_replies.fetch_error", e.number, e.error);
      }
    }
    for (std::int64_t uid : again) settle_alone(*sessions, uid, retries, reported, 0);

    std::erase_if(reported, [](const Examined& e) { return e.report_only && !e.reply->delivery_status; });
    std::stable_sort(reported.begin(), reported.end(),
                     [](const Examined& a, const Examined& b) { return a.uid.value_or(0) < b.uid.value_or(0); });
    for (Examined& e : reported) result.replies.push_back(std::move(*e.reply));
    // The mark moves over every message examined; nothing below UIDNEXT was left unseen unless
    // the hits were capped.
    if (ids.uid_validity) {
      result.mark.uid_validity = ids.uid_validity;
      result.mark.last_uid = newest;
      if (!capped && ids.uid_next && *ids.uid_next - 1 > result.mark.last_uid) result.mark.last_uid = *ids.uid_next - 1;
      result.mark.mailbox = mailbox;
      result.mark.retries = retries.finish(result.skipped);
    }
    result.completed = true;
  } catch (...) {
    failure = std::current_exception();
  }
  sessions.reset();
  if (failure) {
    log_imap_error(host, failure);
    return {};
  }
  return result;
}

}  // namespace vokmar::mail
