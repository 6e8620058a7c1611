#include "vokmar/mail/imap_reply_check.h"

#include <openssl/crypto.h>

#include <array>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "vokmar/core/log/log.h"
#include "vokmar/core/log/redaction.h"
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

// The literal bytes of the first FETCH item that carries some, or none.
const std::string* first_literal(const net::ImapResponse& response) {
  for (const net::ImapItem* item : response.items_of("FETCH"))
    if (item->literal) return &*item->literal;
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

// Builds previews on a thread of its own, one body at a time, so that the preview of one reply
// is made while the next messages are fetched.
class PreviewWorker {
 public:
  PreviewWorker() = default;
  PreviewWorker(const PreviewWorker&) = delete;
  PreviewWorker& operator=(const PreviewWorker&) = delete;
  ~PreviewWorker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::future<std::string> submit(std::string bytes) {
    std::packaged_task<std::string()> task(
        [bytes = std::move(bytes)] { return core::mail::_extract_text_body(bytes); });
    std::future<std::string> preview = task.get_future();
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        task();  // no thread to be had: made here
        return preview;
      }
    }
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(task);
    }
    wake_.notify_one();
    return preview;
  }

 private:
  void run() {
    for (;;) {
      std::packaged_task<std::string()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || job_.valid(); });
        if (!job_.valid()) return;
        job = std::move(job_);
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::packaged_task<std::string()> job_;
  bool stop_ = false;
  std::thread thread_;
};

// The replies found so far, in the order of the messages. The preview of the last one may still
// be in the making: it is waited for (and its failure logged) before anything else is logged or
// reported, so the log reads as if each message were handled to its end before the next.
class Replies {
 public:
  explicit Replies(PreviewWorker& worker) : worker_(worker) {}

  void add(ReplyDetected reply) {
    settle();
    list_.push_back(std::move(reply));
  }
  void add_with_body(ReplyDetected reply, const std::string& number, std::string body) {
    settle();
    list_.push_back(std::move(reply));
    pending_ = worker_.submit(std::move(body));
    pending_number_ = number;
  }
  void settle() {
    if (!pending_.valid()) return;
    try {
      list_.back().body_preview = pending_.get();
    } catch (...) {
      log_message_error("smtp.check_replies.body_fetch_error", pending_number_, std::current_exception());
      list_.back().body_preview.clear();
    }
  }
  std::vector<ReplyDetected> take() {
    settle();
    return std::move(list_);
  }

 private:
  PreviewWorker& worker_;
  std::vector<ReplyDetected> list_;
  std::future<std::string> pending_;
  std::string pending_number_;
};

// One message: passed over, or added to `replies`.
void handle_message(net::ImapClient& client, const std::string& number, Replies& replies) {
  const net::ImapResponse header = client.fetch(number, "(RFC822.HEADER)");
  if (!header.ok() || header.items.empty()) return;
  const std::string* bytes = first_literal(header);
  if (!bytes || bytes->empty()) return;
  core::mail::ReplyHeaders fields = core::mail::parse_reply_headers(*bytes);
  if (!fields.in_reply_to && !core::mail::is_unsubscribe_subject(fields.subject)) return;
  ReplyDetected reply;
  reply.message_id = std::move(fields.message_id);
  reply.in_reply_to = std::move(fields.in_reply_to);
  reply.from_email = std::move(fields.from_email);
  reply.subject = std::move(fields.subject);
  const core::DateTime received =
      core::mail::_parse_imap_date(fields.date ? std::optional<std::string_view>(*fields.date) : std::nullopt);
  reply.received_at = received.instant();
  reply.received_offset_minutes = static_cast<std::int32_t>(received.offset.value_or(std::chrono::minutes{0}).count());
  std::string body;
  try {
    const net::ImapResponse r =
        client.fetch(number, "(BODY.PEEK[]<0." + std::to_string(core::mail::_IMAP_BODY_FETCH_MAX_BYTES) + ">)");
    if (r.ok() && !r.items.empty())
      if (const std::string* literal = first_literal(r)) body = *literal;
  } catch (...) {
    replies.settle();
    log_message_error("smtp.check_replies.body_fetch_error", number, std::current_exception());
    replies.add(std::move(reply));
    return;
  }
  if (body.empty())
    replies.add(std::move(reply));
  else
    replies.add_with_body(std::move(reply), number, std::move(body));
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

std::vector<ReplyDetected> check_replies_sync(const core::mail::AccountView& account,
                                              const std::function<std::string()>& password, core::Instant since,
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
  PreviewWorker worker;
  Replies replies(worker);
  std::vector<ReplyDetected> result;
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
    const net::ImapResponse found = client->search(imap_since_criterion(since));
    if (found.ok()) {
      const auto lines = found.items_of("SEARCH");
      std::vector<std::string> numbers;
      if (!lines.empty()) numbers = split_numbers(lines.front()->text);
      const std::size_t first = numbers.size() > IMAP_HITS_EXAMINED ? numbers.size() - IMAP_HITS_EXAMINED : 0;
      for (std::size_t i = first; i < numbers.size(); ++i) {
        try {
          handle_message(*client, numbers[i], replies);
        } catch (...) {
          replies.settle();
          log_message_error("smtp.check_replies.fetch_error", numbers[i], std::current_exception());
        }
      }
    }
    result = replies.take();
  } catch (...) {
    failure = std::current_exception();
    replies.settle();
  }
  if (client) {
    try {
      client->close_mailbox();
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
