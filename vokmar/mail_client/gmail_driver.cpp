#include "vokmar/mail_client/gmail_driver.h"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "vokmar/core/log/log.h"
#include "vokmar/core/mail_client/gmail_payload.h"
#include "vokmar/core/text/text.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::mail_client {

namespace json = boost::json;
namespace log = core::log;
namespace gp = core::mail_client::gmail;

namespace {

constexpr std::string_view kApi = "/gmail/v1/users/me";

// Identifiers become path segments; an empty one would name the collection above it.
std::string segment(const std::string& id) {
  if (id.empty()) throw core::ValueError("identificativo Gmail vuoto");
  return mail::encode_path_segment(id);
}

std::string label_path(const std::string& id) { return std::string(kApi) + "/labels/" + segment(id); }
std::string message_path(const std::string& id) { return std::string(kApi) + "/messages/" + segment(id); }

const json::object& object_member(const json::object& o, std::string_view key) {
  static const json::object empty;
  const json::value* v = gp::json_field(o, key);
  return v && v->is_object() ? v->as_object() : empty;
}

const json::array& array_member(const json::object& o, std::string_view key) {
  static const json::array empty;
  const json::value* v = gp::json_field(o, key);
  return v && v->is_array() ? v->as_array() : empty;
}

bool has_label(const json::object& msg, std::string_view label) {
  for (const json::value& v : array_member(msg, "labelIds"))
    if (v.is_string() && v.as_string() == label) return true;
  return false;
}

std::string header(const std::map<std::string, std::string>& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace

GmailDriver::GmailDriver(std::string account_id, mail::GmailPorts ports, mail::GmailHttp http)
    : account_id_(std::move(account_id)), ports_(std::move(ports)), http_(std::move(http)) {}

GmailDriver::~GmailDriver() = default;

mail::GmailClient& GmailDriver::service() {
  if (svc_) return *svc_;
  auto credentials = std::make_unique<mail::OAuthCredentials>(ports_.build_credentials());
  auto client = std::make_unique<mail::GmailClient>(*credentials, http_);
  credentials_ = std::move(credentials);
  svc_ = std::move(client);
  handed_on_token_ = credentials_->token;
  ports_.persist_refreshed_token(*credentials_);
  return *svc_;
}

template <class T, class Op>
T GmailDriver::run(Op op) {
  mail::GmailClient& client = service();
  // A token the client renewed is handed on whether the operation succeeded or not.
  struct HandOn {
    GmailDriver& d;
    ~HandOn() {
      if (!d.credentials_ || d.credentials_->token == d.handed_on_token_ || !d.ports_.keep_renewed_token) return;
      d.handed_on_token_ = d.credentials_->token;
      try {
        d.ports_.keep_renewed_token(*d.credentials_);
      } catch (...) {
        // The port logs its own failures; a read never fails for want of storing a token.
      }
    }
  } hand_on{*this};
  boost::asio::io_context ctx;
  auto result = boost::asio::co_spawn(ctx, op(client), boost::asio::use_future);
  ctx.run();
  return result.get();
}

std::vector<MailFolder> GmailDriver::list_folders() {
  std::vector<MailFolder> folders = run<std::vector<MailFolder>>(
      [](mail::GmailClient& client) -> boost::asio::awaitable<std::vector<MailFolder>> {
        auto listing = client.get(std::string(kApi) + "/labels", {});
        const json::object answer = co_await std::move(listing);
        std::vector<MailFolder> out;
        for (const json::value& v : array_member(answer, "labels")) {
          if (!v.is_object()) continue;
          const json::object& label = v.as_object();
          const std::string id = gp::json_text(gp::json_field(label, "id"));
          if (id.empty()) continue;
          MailFolder folder{.id = id, .name = {}};
          if (gp::json_text(gp::json_field(label, "type")) == "system") {
            const gp::LabelInfo* info = gp::_system_label(id);
            if (!info) continue;
            folder.role = info->role;
            folder.name = info->name;
          } else {
            const json::value* name = gp::json_field(label, "name");
            folder.name = name ? gp::json_text(name) : id;
          }
          auto counting = client.get(label_path(id), {});
          const json::object counts = co_await std::move(counting);
          folder.total = gp::json_int(counts, "messagesTotal");
          folder.unread = gp::json_int(counts, "messagesUnread");
          out.push_back(std::move(folder));
        }
        co_return out;
      });
  std::vector<std::pair<std::pair<int, std::string>, std::size_t>> keys;
  for (std::size_t i = 0; i < folders.size(); ++i)
    keys.push_back({{gp::_role_rank(folders[i].role), core::text::lower(folders[i].name)}, i});
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MailFolder> sorted;
  sorted.reserve(folders.size());
  for (const auto& k : keys) sorted.push_back(std::move(folders[k.second]));
  log::info("mail.gmail.list_folders", {{"account_id", account_id_}, {"count", static_cast<std::int64_t>(sorted.size())}});
  return sorted;
}

MessagePage GmailDriver::list_messages(const std::string& folder, int limit, int offset, const std::string& query) {
  MessagePage page = run<MessagePage>([&](mail::GmailClient& client) -> boost::asio::awaitable<MessagePage> {
    const long long needed = static_cast<long long>(std::max(offset, 0)) + std::max(limit, 0);
    std::vector<json::value> entries;
    std::optional<std::string> page_token;
    std::int64_t estimate = 0;
    while (static_cast<long long>(entries.size()) < needed) {
      net::HeaderList params{{"labelIds", folder},
                             {"maxResults", std::to_string(std::min<long long>(
                                                gp::_MAX_PAGE_SIZE, needed - static_cast<long long>(entries.size())))}};
      if (!query.empty()) params.emplace_back("q", query);
      if (page_token) params.emplace_back("pageToken", *page_token);
      auto listing = client.get(std::string(kApi) + "/messages", params);
      const json::object answer = co_await std::move(listing);
      for (const json::value& m : array_member(answer, "messages")) entries.push_back(m);
      estimate = gp::json_int(answer, "resultSizeEstimate");
      const std::string next = gp::json_text(gp::json_field(answer, "nextPageToken"));
      if (next.empty()) break;
      page_token = next;
    }
    MessagePage result;
    if (!query.empty()) {
      result.total = std::max<std::int64_t>(estimate, static_cast<std::int64_t>(entries.size()));
    } else {
      auto counting = client.get(label_path(folder), {});
      const json::object counts = co_await std::move(counting);
      result.total = gp::json_int(counts, "messagesTotal");
    }
    const std::size_t from = static_cast<std::size_t>(std::max(offset, 0));
    const std::size_t to = std::min(entries.size(), from + static_cast<std::size_t>(std::max(limit, 0)));
    for (std::size_t i = from; i < to; ++i) {
      if (!entries[i].is_object()) continue;
      const json::value* id = gp::json_field(entries[i].as_object(), "id");
      if (!id) continue;
      auto fetching = client.get(message_path(gp::json_text(id)), {{"format", "metadata"},
                                                                   {"metadataHeaders", "From"},
                                                                   {"metadataHeaders", "To"},
                                                                   {"metadataHeaders", "Subject"},
                                                                   {"metadataHeaders", "Date"}});
      const json::object msg = co_await std::move(fetching);
      result.messages.push_back(_summary_from_message(msg, folder));
    }
    co_return result;
  });
  log::info("mail.gmail.list_messages", {{"account_id", account_id_},
                                         {"folder", folder},
                                         {"returned", static_cast<std::int64_t>(page.messages.size())},
                                         {"total", page.total}});
  return page;
}

MailMessageSummary GmailDriver::_summary_from_message(const json::object& msg, const std::string& folder) {
  const json::object& payload = object_member(msg, "payload");
  const std::map<std::string, std::string> headers = gp::_headers_map(payload);
  MailMessageSummary s;
  s.uid = gp::json_text(gp::json_field(msg, "id"));
  s.folder = folder;
  std::tie(s.from_name, s.from_email) = gp::_parse_from(header(headers, "from"));
  s.to = gp::_parse_address_list(header(headers, "to"));
  s.subject = gp::_decode_mime_words(header(headers, "subject"));
  s.date = gp::_iso_date(msg, headers);
  s.snippet = gp::json_text(gp::json_field(msg, "snippet"));
  s.is_read = !has_label(msg, "UNREAD");
  s.is_flagged = has_label(msg, "STARRED");
  s.has_attachments = gp::json_text(gp::json_field(payload, "mimeType")).starts_with("multipart/mixed");
  return s;
}

MailMessageDetail GmailDriver::get_message(const std::string& folder, const std::string& uid) {
  MailMessageDetail d = run<MailMessageDetail>([&](mail::GmailClient& client) -> boost::asio::awaitable<MailMessageDetail> {
    auto fetching = client.get(message_path(uid), {{"format", "full"}});
    const json::object msg = co_await std::move(fetching);
    const json::object& payload = object_member(msg, "payload");
    const std::map<std::string, std::string> headers = gp::_headers_map(payload);
    gp::_BodyAccumulator acc;
    gp::_walk_parts(payload, acc);
    MailMessageDetail detail;
    detail.summary = _summary_from_message(msg, folder);
    detail.summary.has_attachments = !acc.attachments.empty();
    detail.body_text = std::move(acc.text);
    detail.body_html = std::move(acc.html);
    detail.cc = gp::_parse_address_list(header(headers, "cc"));
    detail.message_id = header(headers, "message-id");
    detail.in_reply_to = header(headers, "in-reply-to");
    detail.references = header(headers, "references");
    detail.attachments = std::move(acc.attachments);
    co_return detail;
  });
  log::info("mail.gmail.get_message", {{"account_id", account_id_},
                                       {"folder", folder},
                                       {"uid", uid},
                                       {"attachments", static_cast<std::int64_t>(d.attachments.size())}});
  return d;
}

AttachmentContent GmailDriver::get_attachment(const std::string&, const std::string& uid, const std::string& part_id) {
  AttachmentContent a = run<AttachmentContent>([&](mail::GmailClient& client) -> boost::asio::awaitable<AttachmentContent> {
    auto fetching = client.get(message_path(uid), {{"format", "full"}});
    const json::object msg = co_await std::move(fetching);
    gp::_BodyAccumulator acc;
    gp::_walk_parts(object_member(msg, "payload"), acc);
    AttachmentContent out{.content = {}, .filename = "allegato.bin", .mime_type = "application/octet-stream"};
    const MailAttachmentInfo* match = nullptr;
    for (const MailAttachmentInfo& info : acc.attachments)
      if (info.part_id == part_id) {
        match = &info;
        break;
      }
    if (!match && acc.attachments.size() == 1) match = &acc.attachments.front();
    if (match) {
      out.filename = match->filename;
      out.mime_type = match->mime_type;
    }
    auto downloading = client.get(message_path(uid) + "/attachments/" + segment(part_id), {});
    const json::object answer = co_await std::move(downloading);
    out.content = gp::_decode_b64url_bytes(gp::json_text(gp::json_field(answer, "data")));
    co_return out;
  });
  log::info("mail.gmail.get_attachment",
            {{"account_id", account_id_}, {"uid", uid}, {"size", static_cast<std::int64_t>(a.content.size())}});
  return a;
}

void GmailDriver::mark_read(const std::string&, const std::vector<std::string>&, bool) {
  throw MailActionUnsupported(std::string(gp::_UNSUPPORTED_MSG));
}
void GmailDriver::set_flag(const std::string&, const std::vector<std::string>&, bool) {
  throw MailActionUnsupported(std::string(gp::_UNSUPPORTED_MSG));
}
void GmailDriver::delete_messages(const std::string&, const std::vector<std::string>&) {
  throw MailActionUnsupported(std::string(gp::_UNSUPPORTED_MSG));
}
void GmailDriver::archive(const std::string&, const std::vector<std::string>&) {
  throw MailActionUnsupported(std::string(gp::_UNSUPPORTED_MSG));
}
void GmailDriver::move(const std::string&, const std::vector<std::string>&, const std::string&) {
  throw MailActionUnsupported(std::string(gp::_UNSUPPORTED_MSG));
}

}  // namespace vokmar::mail_client
