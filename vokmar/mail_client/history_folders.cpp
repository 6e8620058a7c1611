/*
 * Serves two read-only folders from the database instead of a mailbox: the mails sent from an
 * account and the replies tracked for them. The SQL is pieced together from literal fragments, so
 * the values bound in each call must follow the order of the placeholders in the joined text. Rows
 * become DTOs through sent_row or reply_summary, which both end in history_summary. Sent mails are
 * searched in SQL; a reply keeps its subject and sender in JSON metadata, so replies are searched
 * after parsing, over a bounded number of the newest rows.
 */
#include "vokmar/mail_client/history_folders.h"

#include <algorithm>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <sqlite3.h>

#include "vokmar/core/log/log.h"
#include "vokmar/core/mail_client/snippet.h"
#include "vokmar/core/send_policy_words.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"

namespace vokmar::mail_client {

namespace {

namespace json = boost::json;
using core::mail_client::DetailDTO;
using core::mail_client::MailFolder;
using core::mail_client::SummaryDTO;

// Deepest nesting of stored metadata still read (deeper texts are unreadable, never a crash).
constexpr unsigned METADATA_MAX_DEPTH = 512;

// NULL and an empty text both give an empty string, so callers that must tell them apart ask
// column_null first. The text is fetched before its size, since sqlite3_column_bytes then measures
// that same UTF-8 form; the explicit size also keeps embedded zero bytes.
std::string column_text(sqlite3_stmt* st, int i) {
  const auto* p = sqlite3_column_text(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}
bool column_null(sqlite3_stmt* st, int i) { return sqlite3_column_type(st, i) == SQLITE_NULL; }

// A stored instant as ISO 8601 in UTC; empty when the column is null or unreadable.
std::string iso_of_stored(sqlite3_stmt* st, int i) {
  if (column_null(st, i)) return {};
  auto at = core::parse_stored_instant(column_text(st, i));
  return at ? core::isoformat(core::ensure_utc(*at)) : std::string();
}

// The contact and campaign an outer join brought, each possibly missing.
struct Companions {
  std::optional<std::string> prospect_id;
  std::string prospect_email;
  std::string prospect_name;
  std::optional<std::string> campaign_name;
};

// Columns at `at`: prospect id, email, full name, campaign id, campaign name.
Companions companions_at(sqlite3_stmt* st, int at) {
  Companions c;
  // The joined row's id decides whether a contact exists. Testing the email or name instead would
  // confuse a contact with an empty field with no contact at all.
  if (!column_null(st, at)) {
    c.prospect_id = column_text(st, at);
    c.prospect_email = column_text(st, at + 1);
    c.prospect_name = column_text(st, at + 2);
  }
  if (!column_null(st, at + 3)) c.campaign_name = column_text(st, at + 4);
  return c;
}

// The record of a history row: always read, never flagged, never with attachments.
SummaryDTO history_summary(std::string uid, std::string_view folder, std::string from_name, std::string from_email,
                           std::vector<std::string> to, std::string subject, std::string date, std::string snippet,
                           const Companions& c) {
  SummaryDTO d;
  d.uid = std::move(uid);
  d.folder = std::string(folder);
  d.from_name = std::move(from_name);
  d.from_email = std::move(from_email);
  d.to = std::move(to);
  d.subject = std::move(subject);
  d.date = std::move(date);
  d.snippet = std::move(snippet);
  d.is_read = true;
  d.is_flagged = false;
  d.has_attachments = false;
  // Without a contact the DTO's prospect fields keep their defaults, so the caller can tell a
  // missing contact from one without a name.
  if (c.prospect_id) {
    d.prospect_id = *c.prospect_id;
    d.prospect_name = c.prospect_name;
  }
  if (c.campaign_name) d.campaign_names.push_back(*c.campaign_name);
  return d;
}

// Joins a summary with the parts only an opened mail shows, and marks the database as its origin.
DetailDTO history_detail(SummaryDTO summary, std::string body_text, std::string body_html, std::string message_id,
                         std::string in_reply_to, bool truncated) {
  DetailDTO d;
  d.summary = std::move(summary);
  d.body_text = std::move(body_text);
  d.body_html = std::move(body_html);
  d.message_id = std::move(message_id);
  d.in_reply_to = std::move(in_reply_to);
  d.body_truncated = truncated;
  d.origin = DetailDTO::Origin::database;
  return d;
}

// Stripping comes first, so a query of blanks alone becomes empty and the lists treat it as no
// search.
std::string needle_of(std::string_view query) { return core::text::lower(core::text::strip(query)); }

// --- sent folder ---

// Record id, sent_at, message_id; draft id, subject, body, body_html; prospect id, email, name;
// campaign id, name.
#define SENT_SELECT                                                                              \
  "SELECT s.id, s.sent_at, s.message_id, d.id, d.subject, d.body, d.body_html, p.id, p.email, "  \
  "p.full_name, c.id, c.name FROM send_record s LEFT JOIN draft d ON d.id = s.draft_id "        \
  "LEFT JOIN prospect p ON p.id = s.prospect_id LEFT JOIN campaign c ON c.id = d.campaign_id "
// Joins only the tables that SENT_SEARCH refers to; the campaign is not searched. The aliases must
// stay those of SENT_SELECT, because the same WHERE and search fragments follow both.
#define SENT_COUNT \
  "SELECT count(*) FROM send_record s LEFT JOIN draft d ON d.id = s.draft_id LEFT JOIN prospect p ON p.id = s.prospect_id "
#define SENT_WHERE "WHERE s.sender_account_id = ? AND s.status = ? "
// Each LIKE needs the pattern bound once more, three times in all. The ESCAPE character must match
// the one sent_search_pattern writes. A missing draft or contact gives NULL, which never matches.
#define SENT_SEARCH                                                                              \
  "AND (lower(d.subject) LIKE ? ESCAPE '\\' OR lower(p.email) LIKE ? ESCAPE '\\' "               \
  "OR lower(p.full_name) LIKE ? ESCAPE '\\') "
// The id breaks ties between equal sent_at values, so a row cannot move between pages from one
// query to the next.
#define SENT_PAGE "ORDER BY s.sent_at DESC, s.id DESC LIMIT ? OFFSET ?"

// One row read for both uses: the list keeps just the summary, the detail moves the bodies and
// message id out as well.
struct SentRow {
  SummaryDTO summary;
  std::string body;
  std::string body_html;
  std::string message_id;
};

// Expects the column order of SENT_SELECT. The account is the sender and the contact the only
// recipient, so a record whose contact is gone has an empty `to`; one whose draft is gone has an
// empty subject and bodies.
SentRow sent_row(const models::SenderAccount& account, sqlite3_stmt* st) {
  SentRow r;
  const bool has_draft = !column_null(st, 3);
  std::string subject;
  if (has_draft) {
    subject = column_text(st, 4);
    r.body = column_text(st, 5);
    r.body_html = column_text(st, 6);
  }
  r.message_id = column_text(st, 2);
  const Companions c = companions_at(st, 7);
  std::vector<std::string> to;
  if (c.prospect_id) to.push_back(c.prospect_email);
  r.summary = history_summary(column_text(st, 0), VOKMAR_FOLDER_SENT, account.display_name, account.mailbox_email,
                              std::move(to), std::move(subject), iso_of_stored(st, 1),
                              core::mail_client::make_snippet(r.body, r.body_html), c);
  return r;
}

// --- replies folder ---

// Event id, timestamp, metadata; the sent mail's message_id; prospect id, email, name; campaign
// id, name.
#define REPLIES_SELECT                                                                                   \
  "SELECT e.id, e.timestamp, e.event_metadata, s.message_id, p.id, p.email, p.full_name, c.id, c.name " \
  "FROM tracking_event e JOIN send_record s ON s.tracking_id = e.tracking_id "                           \
  "LEFT JOIN draft d ON d.id = s.draft_id LEFT JOIN prospect p ON p.id = e.prospect_id "                 \
  "LEFT JOIN campaign c ON c.id = d.campaign_id "
// The inner join ties an event to an account: an event whose tracking_id belongs to no send record
// is left out. REPLIES_WHERE uses only the aliases e and s, so the count can do without the other
// joins.
#define REPLIES_COUNT "SELECT count(*) FROM tracking_event e JOIN send_record s ON s.tracking_id = e.tracking_id "
// Fetches the metadata alone, for counting the readable rows of the whole folder without building
// summaries.
#define REPLIES_METADATA \
  "SELECT e.event_metadata FROM tracking_event e JOIN send_record s ON s.tracking_id = e.tracking_id "
#define REPLIES_WHERE "WHERE s.sender_account_id = ? AND e.event_type IN (?, ?) AND e.event_metadata LIKE ? "
#define REPLIES_ORDER "ORDER BY e.timestamp DESC, e.id DESC LIMIT ? OFFSET ?"

// A LIKE pattern for texts that begin with a brace. It drops NULL and non-object metadata already
// in SQL; a text such as "{broken" still passes and is caught by the parser.
constexpr std::string_view OBJECT_PREFIX = "{%";

// The sender of a reply: the metadata's when it names one, else the contact's.
std::string reply_sender(const json::object& meta, const Companions& c) {
  std::string from_email = metadata_text(meta, "from_email");
  if (from_email.empty() && c.prospect_id) from_email = c.prospect_email;
  return from_email;
}

SummaryDTO reply_summary(const models::SenderAccount& account, sqlite3_stmt* st, const json::object& meta,
                         const Companions& c) {
  // The arrival time in the metadata wins over the event's own timestamp, so the date shown can
  // differ from the one the SQL sorts by.
  std::string date = metadata_text(meta, "received_at");
  if (date.empty()) date = iso_of_stored(st, 1);
  return history_summary(column_text(st, 0), VOKMAR_FOLDER_REPLIES, c.prospect_id ? c.prospect_name : std::string(),
                         reply_sender(meta, c), {account.mailbox_email}, metadata_text(meta, "reply_subject"),
                         std::move(date), core::mail_client::make_snippet(metadata_text(meta, "body_preview")), c);
}

// The search over a reply: its subject and sender and, with a contact, the contact's name and
// address, each lower-cased. The preview, the date and the campaign are not searched, so the
// test needs no summary (only the replies that match get one).
bool reply_matches(const json::object& meta, const Companions& c, const std::string& needle) {
  // An empty needle would be found in every text, so the caller tests for it before calling.
  auto holds = [&needle](std::string_view text) {
    return core::text::lower(text).find(needle) != std::string::npos;
  };
  if (holds(metadata_text(meta, "reply_subject")) || holds(reply_sender(meta, c))) return true;
  return c.prospect_id && (holds(c.prospect_name) || holds(c.prospect_email));
}

// parse_metadata with the object's memory taken from `resource` (the list reuses one buffer
// for every row instead of allocating each value).
std::optional<json::object> parse_metadata_with(std::string_view raw, json::storage_ptr resource) {
  const std::string_view text = core::text::strip(raw);
  // Rejects arrays, plain words and blanks without starting the parser.
  if (text.empty() || text.front() != '{') return std::nullopt;
  try {
    json::parse_options options;
    options.max_depth = METADATA_MAX_DEPTH;
    std::error_code ec;
    json::value v = json::parse(text, ec, std::move(resource), options);
    if (ec || !v.is_object()) return std::nullopt;
    // The moved object keeps using `resource`, so that memory must outlive the returned object.
    return std::move(v.as_object());
  } catch (...) {
    return std::nullopt;  // memory exhausted by a hostile text: unreadable all the same
  }
}

// Called after the read with the number of rows, so a folder full of bad metadata writes one
// warning and not one per row.
void log_unreadable(const models::SenderAccount& account, std::int64_t skipped) {
  core::log::warning("mail.vokmar_folders.metadata_unreadable", {{"account_id", account.id}, {"skipped", skipped}});
}

}  // namespace

bool is_vokmar_folder(std::string_view folder_id) {
  return folder_id == VOKMAR_FOLDER_SENT || folder_id == VOKMAR_FOLDER_REPLIES;
}

std::optional<json::object> parse_metadata(std::string_view raw) { return parse_metadata_with(raw, {}); }

// A missing key and a value that is not a string both read as empty, so a field such as
// "from_email": 5 falls back just like an absent one.
std::string metadata_text(const json::object& meta, std::string_view key) {
  auto it = meta.find(key);
  if (it == meta.end() || !it->value().is_string()) return {};
  return std::string(it->value().as_string());
}

// Makes a "contains" pattern in which the user's own wildcards are literal: 50%_a becomes
// %50\%\_a%. The backslash is doubled because it is the escape character itself.
std::string sent_search_pattern(std::string_view needle) {
  std::string pattern = "%";
  for (char ch : needle) {
    if (ch == '\\') {
      pattern += "\\\\";
    } else if (ch == '%' || ch == '_') {
      pattern += '\\';
      pattern += ch;
    } else {
      pattern += ch;
    }
  }
  pattern += '%';
  return pattern;
}

// Both counts come from SQL alone. The replies count does not parse the metadata, so it includes
// rows that begin with a brace but cannot be read, which list_replies leaves out of its total.
std::vector<MailFolder> virtual_folders(const models::SenderAccount& account) {
  std::int64_t sent = 0, replies = 0;
  db::read_scope([&](db::Session& s) {
    s.for_each_row(
        "SELECT count(*) FROM send_record s " SENT_WHERE, [&](sqlite3_stmt* st) { sent = sqlite3_column_int64(st, 0); },
        account.id, core::SEND_STATUS_SENT);
    s.for_each_row(
        REPLIES_COUNT REPLIES_WHERE, [&](sqlite3_stmt* st) { replies = sqlite3_column_int64(st, 0); }, account.id,
        REPLY_EVENT_TYPES[0], REPLY_EVENT_TYPES[1], OBJECT_PREFIX);
  });
  // Unread is 0 in both folders, since history rows always count as read.
  return {MailFolder{std::string(VOKMAR_FOLDER_SENT), std::string(VOKMAR_FOLDER_SENT_NAME),
                     std::string(core::mail_client::ROLE_VOKMAR_SENT), sent, 0},
          MailFolder{std::string(VOKMAR_FOLDER_REPLIES), std::string(VOKMAR_FOLDER_REPLIES_NAME),
                     std::string(core::mail_client::ROLE_VOKMAR_REPLIES), replies, 0}};
}

// The total covers all matching rows and not just the page, so count and page must use the same
// WHERE and search fragments with the same values.
HistoryPage list_sent(const models::SenderAccount& account, std::int64_t limit, std::int64_t offset,
                      std::string_view query) {
  const std::string needle = needle_of(query);
  HistoryPage page;
  auto& items = page.first;
  auto& total = page.second;
  auto count = [&total](sqlite3_stmt* st) { total = sqlite3_column_int64(st, 0); };
  auto row = [&](sqlite3_stmt* st) { items.push_back(sent_row(account, st).summary); };
  db::read_scope([&](db::Session& s) {
    if (needle.empty()) {
      s.for_each_row(SENT_COUNT SENT_WHERE, count, account.id, core::SEND_STATUS_SENT);
      s.for_each_row(SENT_SELECT SENT_WHERE SENT_PAGE, row, account.id, core::SEND_STATUS_SENT, limit, offset);
    } else {
      const std::string pattern = sent_search_pattern(needle);
      s.for_each_row(SENT_COUNT SENT_WHERE SENT_SEARCH, count, account.id, core::SEND_STATUS_SENT, pattern, pattern,
                     pattern);
      s.for_each_row(SENT_SELECT SENT_WHERE SENT_SEARCH SENT_PAGE, row, account.id, core::SEND_STATUS_SENT, pattern,
                     pattern, pattern, limit, offset);
    }
  });
  return page;
}

// The account and status are tested along with the id, so the id of another account's mail, or of
// a record not in the sent status, gives nullopt.
std::optional<DetailDTO> get_sent_detail(const models::SenderAccount& account, const std::string& uid) {
  std::optional<DetailDTO> detail;
  db::read_scope([&](db::Session& s) {
    // The id's placeholder comes first here, unlike in SENT_WHERE, and so does its value below.
    s.for_each_row(
        SENT_SELECT "WHERE s.id = ? AND s.sender_account_id = ? AND s.status = ? LIMIT 1",
        [&](sqlite3_stmt* st) {
          SentRow r = sent_row(account, st);
          detail = history_detail(std::move(r.summary), std::move(r.body), std::move(r.body_html),
                                  std::move(r.message_id), {}, false);
        },
        uid, account.id, core::SEND_STATUS_SENT);
  });
  return detail;
}

HistoryPage list_replies(const models::SenderAccount& account, std::int64_t limit, std::int64_t offset,
                         std::string_view query) {
  const std::string needle = needle_of(query);
  HistoryPage page;
  auto& items = page.first;
  auto& total = page.second;
  std::int64_t unreadable = 0;
  // Allocated once and lent to each row's parser. A text that needs more than 16 KiB makes the
  // monotonic resource take further blocks, which it frees at the end of that row.
  std::vector<unsigned char> buffer(16 * 1024);
  auto row = [&](sqlite3_stmt* st) {
    const char* raw = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    // Declared before `meta` so that it is destroyed after it: the parsed object lives in this
    // memory. The summary is built from copied strings, so nothing in `items` points here.
    json::monotonic_resource memory(buffer.data(), buffer.size());
    std::optional<json::object> meta = parse_metadata_with(
        raw ? std::string_view(raw, static_cast<std::size_t>(sqlite3_column_bytes(st, 2))) : "", &memory);
    if (!meta) {
      ++unreadable;
      return;
    }
    const Companions c = companions_at(st, 4);
    if (!needle.empty() && !reply_matches(*meta, c, needle)) return;
    items.push_back(reply_summary(account, st, *meta, c));
  };
  db::read_scope([&](db::Session& s) {
    if (needle.empty()) {
      // The rows the folder can show, whatever the page: the unreadable ones left out of all.
      auto readable = [&](sqlite3_stmt* st) {
        const char* raw = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        json::monotonic_resource memory(buffer.data(), buffer.size());
        if (parse_metadata_with(raw ? std::string_view(raw, static_cast<std::size_t>(sqlite3_column_bytes(st, 0))) : "",
                                &memory))
          ++total;
      };
      s.for_each_row(REPLIES_METADATA REPLIES_WHERE, readable, account.id, REPLY_EVENT_TYPES[0], REPLY_EVENT_TYPES[1],
                     OBJECT_PREFIX);
      s.for_each_row(REPLIES_SELECT REPLIES_WHERE REPLIES_ORDER, row, account.id, REPLY_EVENT_TYPES[0],
                     REPLY_EVENT_TYPES[1], OBJECT_PREFIX, limit, offset);
    } else {
      // Matches are known only after parsing, so limit and offset cannot go to SQL. The newest
      // REPLY_SEARCH_SCAN_MAX rows are read from the start, and older replies are not found.
      s.for_each_row(REPLIES_SELECT REPLIES_WHERE REPLIES_ORDER, row, account.id, REPLY_EVENT_TYPES[0],
                     REPLY_EVENT_TYPES[1], OBJECT_PREFIX, REPLY_SEARCH_SCAN_MAX, std::int64_t{0});
    }
  });
  if (unreadable > 0) log_unreadable(account, unreadable);
  if (!needle.empty()) {
    // Taken before the cut, so the total counts all matches among the scanned rows.
    total = static_cast<std::int64_t>(items.size());
    const auto size = static_cast<std::int64_t>(items.size());
    // Both ends are clamped to the matches. With 7 matches, offset 5 and limit 50 give the range 5
    // to 7, and offset 20 gives an empty one. Limiting against size - begin before adding also
    // keeps a huge limit from overflowing.
    const std::int64_t begin = std::clamp<std::int64_t>(offset, 0, size);
    const std::int64_t end = begin + std::clamp<std::int64_t>(limit, 0, size - begin);
    std::vector<SummaryDTO> cut(std::make_move_iterator(items.begin() + begin),
                                std::make_move_iterator(items.begin() + end));
    items = std::move(cut);
  }
  // Orders the page by the date shown, newest first, comparing the texts. Only rows of this page
  // are rearranged; equal dates keep the SQL order.
  std::stable_sort(items.begin(), items.end(), [](const SummaryDTO& a, const SummaryDTO& b) { return a.date > b.date; });
  return page;
}

// Opens one reply of this account; an unknown id or one of another account gives nullopt. Just the
// stored preview is available as body, so the HTML and the reply's own message id stay empty, and
// in_reply_to is the message id of the sent mail.
std::optional<DetailDTO> get_replies_detail(const models::SenderAccount& account, const std::string& uid) {
  std::optional<DetailDTO> detail;
  bool unreadable = false;
  db::read_scope([&](db::Session& s) {
    s.for_each_row(
        REPLIES_SELECT REPLIES_WHERE "AND e.id = ? LIMIT 1",
        [&](sqlite3_stmt* st) {
          std::optional<json::object> meta = parse_metadata(column_text(st, 2));
          if (!meta) {
            unreadable = true;
            // Unlike the list, the detail does not drop an unreadable row: with an empty object
            // the reply still opens, with the contact's data and the event's timestamp.
            meta.emplace();
          }
          const Companions c = companions_at(st, 4);
          std::string body = metadata_text(*meta, "body_preview");
          // A preview as long as the limit is taken as cut off; a body of exactly that length
          // cannot be told apart. The length is measured before `body` is moved away.
          const bool truncated = core::text::length(body) >= REPLY_PREVIEW_TRUNCATION_CHARS;
          detail = history_detail(reply_summary(account, st, *meta, c), std::move(body), {}, {}, column_text(st, 3),
                                  truncated);
        },
        account.id, REPLY_EVENT_TYPES[0], REPLY_EVENT_TYPES[1], OBJECT_PREFIX, uid);
  });
  if (unreadable) log_unreadable(account, 1);
  return detail;
}

}  // namespace vokmar::mail_client
