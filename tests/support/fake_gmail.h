#pragma once
// The Gmail API and the OAuth token endpoint played over loopback HTTP: the token endpoint
// (/token) hands out `fresh_token`, the API accepts only the token it last handed out (or the one
// set as accepted) and answers each path from a script. Paths no script takes are answered from a
// small mailbox model (labels with their counts, messages per label in list order, attachments),
// as the mail client's driver reads it: labels.list, labels.get, messages.list (maxResults,
// pageToken), messages.get, messages.attachments.get; path segments and query values are
// percent-decoded. The inbox model answers the reply check as Gmail does: messages.list with a
// `q` (and no labelIds) of "in:inbox" and "after:<seconds>" (by internalDate, newest first, in pages),
// users.history (startHistoryId, labelId, historyTypes messageAdded and labelAdded, pages; 404
// for a history id older than the oldest kept) and users.getProfile (its historyId). Anything
// else is a 404. Every request is recorded with its target.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/fake_http_server.h"
#include "vokmar/mail/gmail_client.h"

namespace vokmar::testing {

class FakeGmail {
 public:
  using Request = FakeHttpServer::Request;
  using Reply = FakeHttpServer::Reply;
  using Script = std::function<Reply(const Request&)>;

  static constexpr const char* SEND_PATH = "/gmail/v1/users/me/messages/send";
  static constexpr const char* PROFILE_PATH = "/gmail/v1/users/me/profile";
  static constexpr const char* LIST_PATH = "/gmail/v1/users/me/messages";
  static constexpr const char* TOKEN_PATH = "/token";

  FakeGmail() : server_([this](const Request& r) { return handle(r); }) {}

  // The token the API takes; "" takes none until a refresh hands one out.
  void accept_token(std::string token) {
    std::lock_guard g(mu_);
    accepted_ = std::move(token);
  }
  // What the token endpoint hands out next, or (error non-empty) its OAuth error answer.
  void token_answer(std::string fresh_token, std::string error = {}) {
    std::lock_guard g(mu_);
    fresh_ = std::move(fresh_token);
    token_error_ = std::move(error);
  }
  void on(const std::string& path, Script script) {
    std::lock_guard g(mu_);
    scripts_[path] = std::move(script);
  }
  void on(const std::string& path, Reply reply) {
    on(path, [reply](const Request&) { return reply; });
  }

  mail::GmailHttp http(std::chrono::milliseconds total = std::chrono::seconds(5)) const {
    mail::GmailHttp h;
    h.api_base_url = server_.base_url();
    h.token_url = server_.base_url() + TOKEN_PATH;
    h.connect_timeout = std::chrono::seconds(5);
    h.idle_timeout = total;
    h.total_timeout = total;
    h.send_total_timeout = total;
    return h;
  }

  // --- the mailbox model ---
  // The labels.list answer's "labels" array, as JSON text.
  void set_labels(std::string labels_json) {
    std::lock_guard g(mu_);
    labels_json_ = std::move(labels_json);
  }
  // A labels.get answer for the label (JSON text of the whole object).
  void set_label(const std::string& id, std::string answer_json) {
    std::lock_guard g(mu_);
    label_answers_[id] = std::move(answer_json);
  }
  // A message of the label, listed after those added before; `resource_json` answers messages.get.
  void add_message(const std::string& label, const std::string& id, std::string resource_json) {
    std::lock_guard g(mu_);
    label_messages_[label].push_back(id);
    messages_[id] = std::move(resource_json);
  }
  // --- the inbox model ---
  // A message arriving in the inbox with this internalDate; `resource_json` answers its gets.
  // One history record (messageAdded) with the next history id.
  void inbox_add(const std::string& id, std::int64_t internal_ms, std::string resource_json) {
    std::lock_guard g(mu_);
    messages_[id] = std::move(resource_json);
    inbox_.push_back({id, internal_ms});
    history_.push_back({++history_id_, id, false});
  }
  // A message put back into the inbox (out of spam, un-archived), keeping its internalDate: a
  // labelAdded record.
  void inbox_move_in(const std::string& id, std::int64_t internal_ms, std::string resource_json) {
    std::lock_guard g(mu_);
    messages_[id] = std::move(resource_json);
    inbox_.push_back({id, internal_ms});
    history_.push_back({++history_id_, id, true});
  }
  // History ids up to `id` are no longer kept: a history list from one of them answers 404.
  void expire_history_through(std::int64_t id) {
    std::lock_guard g(mu_);
    history_expired_through_ = id;
  }
  std::int64_t history_id() const {
    std::lock_guard g(mu_);
    return history_id_;
  }
  // Records (or list entries) per page of users.history and of a q-listing.
  void set_inbox_page_size(std::size_t n) {
    std::lock_guard g(mu_);
    inbox_page_ = n;
  }
  static constexpr const char* HISTORY_PATH = "/gmail/v1/users/me/history";

  // Every listed entry of a label gets this resultSizeEstimate (default: the label's count).
  void set_result_size_estimate(std::int64_t estimate) {
    std::lock_guard g(mu_);
    estimate_ = estimate;
  }
  // The data of an attachment (base64url text), or nullopt for an answer without "data".
  void set_attachment(const std::string& message_id, const std::string& attachment_id,
                      std::optional<std::string> data) {
    std::lock_guard g(mu_);
    attachments_[message_id + "\n" + attachment_id] = std::move(data);
  }
  // Added to every API answer (not the token endpoint's).
  void set_api_delay(std::chrono::milliseconds delay) {
    std::lock_guard g(mu_);
    api_delay_ = delay;
  }
  // "METHOD target" of every request received, in order.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // Percent-decoding of one path segment or query value.
  static std::string decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else if (s[i] == '+') {
        out += ' ';
      } else {
        out += s[i];
      }
    }
    return out;
  }
  // The decoded query parameters of a target, in order.
  static std::vector<std::pair<std::string, std::string>> query_of(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::size_t q = target.find('?');
    if (q == std::string::npos) return out;
    std::string_view rest = std::string_view(target).substr(q + 1);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view item = rest.substr(0, amp);
      const std::size_t eq = item.find('=');
      out.emplace_back(decode(item.substr(0, eq)), eq == std::string_view::npos ? "" : decode(item.substr(eq + 1)));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    return out;
  }

  FakeHttpServer& server() { return server_; }
  std::size_t count(const std::string& path) const { return server_.count(path); }

 private:
  Reply handle(const Request& r) {
    std::unique_lock g(mu_);
    if (r.path() == TOKEN_PATH) {
      if (!token_error_.empty())
        return FakeHttpServer::json(400, R"({"error":")" + token_error_ + R"(","error_description":"Bad Request"})");
      accepted_ = fresh_;
      return FakeHttpServer::json(200, R"({"access_token":")" + fresh_ + R"(","expires_in":3599,"token_type":"Bearer"})");
    }
    if (r.header("Authorization") != "Bearer " + accepted_ || accepted_.empty())
      return FakeHttpServer::json(401, R"({"error":{"code":401,"message":"Request had invalid authentication credentials."}})");
    auto it = scripts_.find(r.path());
    if (it == scripts_.end()) {
      Reply reply = from_model(r);
      reply.delay += api_delay_;
      return reply;
    }
    Script script = it->second;
    const auto delay = api_delay_;
    g.unlock();
    Reply reply = script(r);
    reply.delay += delay;
    return reply;
  }

  static Reply not_found() { return FakeHttpServer::json(404, R"({"error":{"code":404,"message":"Not Found"}})"); }

  // Called with mu_ held.
  Reply from_model(const Request& r) {
    static const std::string prefix = "/gmail/v1/users/me/";
    const std::string path = r.path();
    if (path.rfind(prefix, 0) != 0) return not_found();
    std::vector<std::string> seg;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    for (;;) {
      const std::size_t slash = rest.find('/');
      seg.push_back(decode(rest.substr(0, slash)));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    const auto query = query_of(r.target);
    const auto param = [&](const std::string& name) -> std::optional<std::string> {
      for (const auto& [k, v] : query)
        if (k == name) return v;
      return std::nullopt;
    };
    if (seg.size() == 1 && seg[0] == "labels") return FakeHttpServer::json(200, R"({"labels":)" + labels_json_ + "}");
    if (seg.size() == 2 && seg[0] == "labels") {
      auto it = label_answers_.find(seg[1]);
      return it == label_answers_.end() ? not_found() : FakeHttpServer::json(200, it->second);
    }
    if (seg.size() == 1 && seg[0] == "profile")
      return FakeHttpServer::json(200, R"({"emailAddress":"me@gmail.example","historyId":")" +
                                           std::to_string(history_id_) + "\"}");
    if (seg.size() == 1 && seg[0] == "history") return history_page(param);
    if (seg.size() == 1 && seg[0] == "messages" && param("q") && !param("labelIds")) return inbox_page(*param("q"), param);
    if (seg.size() == 1 && seg[0] == "messages") {
      const std::vector<std::string>& ids = label_messages_[param("labelIds").value_or("")];
      const std::size_t start = std::stoul(param("pageToken").value_or("0"));
      const std::size_t count = std::stoul(param("maxResults").value_or("100"));
      return id_page(ids, start, count,
                     ",\"resultSizeEstimate\":" +
                         std::to_string(estimate_ ? *estimate_ : static_cast<std::int64_t>(ids.size())));
    }
    if (seg.size() == 2 && seg[0] == "messages") {
      auto it = messages_.find(seg[1]);
      return it == messages_.end() ? not_found() : FakeHttpServer::json(200, it->second);
    }
    if (seg.size() == 4 && seg[0] == "messages" && seg[2] == "attachments") {
      auto it = attachments_.find(seg[1] + "\n" + seg[3]);
      if (it == attachments_.end()) return not_found();
      return FakeHttpServer::json(200, it->second ? R"({"size":1,"data":")" + *it->second + "\"}" : std::string("{}"));
    }
    return not_found();
  }

  template <class Param>
  Reply history_page(const Param& param) {
    const std::int64_t start = std::stoll(param("startHistoryId").value_or("0"));
    if (start <= history_expired_through_) return not_found();
    const std::size_t from = std::stoul(param("pageToken").value_or("0"));
    std::string body = R"({"history":[)";
    std::size_t listed = 0, i = from;
    bool first = true;
    for (; i < history_.size() && listed < inbox_page_; ++i) {
      const HistoryRecord& h = history_[i];
      if (h.id <= start) continue;
      ++listed;
      if (!first) body += ",";
      first = false;
      const std::string message = R"({"id":")" + h.message + R"(","threadId":"t","labelIds":["INBOX"]})";
      body += R"({"id":")" + std::to_string(h.id) + "\",";
      body += h.label_added ? R"("labelsAdded":[{"message":)" + message + R"(,"labelIds":["INBOX"]}]})"
                            : R"("messagesAdded":[{"message":)" + message + "}]}";
    }
    body += "],\"historyId\":\"" + std::to_string(history_id_) + "\"";
    if (i < history_.size()) body += R"(,"nextPageToken":")" + std::to_string(i) + "\"";
    return FakeHttpServer::json(200, body + "}");
  }

  template <class Param>
  Reply inbox_page(const std::string& q, const Param& param) {
    std::optional<std::int64_t> after;
    bool in_inbox = false;
    std::string_view rest = q;
    while (!rest.empty()) {
      const std::size_t blank = rest.find(' ');
      const std::string_view term = rest.substr(0, blank);
      if (term == "in:inbox") in_inbox = true;
      if (term.rfind("after:", 0) == 0) after = std::stoll(std::string(term.substr(6)));
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
    std::vector<InboxEntry> hits;
    if (in_inbox)
      for (const InboxEntry& e : inbox_)
        if (!after || e.internal_ms / 1000 >= *after) hits.push_back(e);
    std::stable_sort(hits.begin(), hits.end(),
                     [](const InboxEntry& a, const InboxEntry& b) { return a.internal_ms > b.internal_ms; });
    std::vector<std::string> ids;
    for (const InboxEntry& e : hits) ids.push_back(e.id);
    return id_page(ids, std::stoul(param("pageToken").value_or("0")), inbox_page_, "");
  }

  // A messages.list answer of ids[from, from + count), `extra` members after the list, and the
  // next page's token when more are left.
  static Reply id_page(const std::vector<std::string>& ids, std::size_t from, std::size_t count,
                       const std::string& extra) {
    std::string body = R"({"messages":[)";
    std::size_t i = from;
    for (; i < ids.size() && i < from + count; ++i) {
      if (i > from) body += ",";
      body += R"({"id":")" + ids[i] + R"(","threadId":"t"})";
    }
    body += "]" + extra;
    if (i < ids.size()) body += R"(,"nextPageToken":")" + std::to_string(i) + "\"";
    return FakeHttpServer::json(200, body + "}");
  }

  struct InboxEntry {
    std::string id;
    std::int64_t internal_ms = 0;
  };
  struct HistoryRecord {
    std::int64_t id = 0;
    std::string message;
    bool label_added = false;
  };

  mutable std::mutex mu_;
  std::vector<InboxEntry> inbox_;
  std::vector<HistoryRecord> history_;
  std::int64_t history_id_ = 1000;
  std::int64_t history_expired_through_ = 0;
  std::size_t inbox_page_ = 100;
  std::string accepted_;
  std::string fresh_ = "fresh-access-token";
  std::string token_error_;
  std::map<std::string, Script> scripts_;
  std::string labels_json_ = "[]";
  std::map<std::string, std::string> label_answers_;
  std::map<std::string, std::vector<std::string>> label_messages_;
  std::map<std::string, std::string> messages_;
  std::map<std::string, std::optional<std::string>> attachments_;
  std::optional<std::int64_t> estimate_;
  std::chrono::milliseconds api_delay_{0};
  FakeHttpServer server_;  // last: its threads stop before the script is gone
};

}  // namespace vokmar::testing
