#include "vokmar/mail_client/imap_driver.h"
#include "vokmar/mail_client/history_folders.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <utility>

#include "vokmar/core/log/log.h"
#include "vokmar/core/mail_client/imap_fetch.h"
#include "vokmar/core/mail_client/imap_names.h"
#include "vokmar/core/mail_client/imap_values.h"
#include "vokmar/core/mail_client/parse.h"
#include "vokmar/core/text/text.h"
#include "vokmar/security/secrets.h"

namespace vokmar::mail_client {

namespace log = core::log;
namespace mc = core::mail_client;
using net::ImapArgument;
using net::ImapClient;
using net::ImapResponse;

namespace {

constexpr std::size_t kSnippetFetchBytes = 2048;
constexpr std::string_view kHeaderItems = "(FLAGS BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)])";
constexpr std::string_view kHeaderSection = "BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)]";
constexpr std::string_view kMessageItems = "(FLAGS BODY.PEEK[])";
constexpr std::string_view kStructureItems = "(FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])";
// Section items per FETCH when a message is read part by part: the command line stays short.
constexpr std::size_t kSectionsPerFetch = 64;
// The largest encoded attachment fetched for a server that cannot decode it: base64 of
// IMAP_MAX_LITERAL bytes in lines of 76 characters, with room to spare.
constexpr std::size_t kMaxEncodedAttachment = net::IMAP_MAX_LITERAL / 3 * 4 / 76 * 78 + 1024 * 1024;
// The text a message read part by part keeps in its bodies, as the parts travel; a text part
// beyond it is listed to download.
constexpr std::int64_t kInlineTextBudget = 4 * 1024 * 1024;
// A quoted-printable part smaller than this has its decoded size measured, not estimated.
constexpr std::int64_t kExactEstimateBytes = 1024 * 1024;
// Sessions a list page may open again to read its messages one at a time.
constexpr std::size_t kSessionsPerPage = 4;
constexpr std::string_view kNoTrash =
    "Nessuna cartella Cestino trovata su questo server IMAP: impossibile eliminare in sicurezza.";
constexpr std::string_view kNoArchive =
    "Questo server IMAP non ha una cartella Archivio: creane una chiamata 'Archive' o 'Archivio', oppure usa Sposta.";

struct Secret {
  std::string value;
  ~Secret() {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
};

// A folder id in an error text, as Python's repr writes a string.
std::string quoted_literal(std::string_view folder) { return core::text::py_repr(core::text::to_valid_utf8(folder)); }

const std::string& non_empty_or(const std::optional<std::string>& value, const std::string& fallback) {
  return value && !value->empty() ? *value : fallback;
}

// The first run of digits after `word` and white space in `line`, or 0.
std::int64_t count_after(std::string_view line, std::string_view word) {
  for (std::size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
    std::size_t i = at + word.size();
    const std::size_t blanks = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n' ||
                               line[i] == '\v' || line[i] == '\f'))
      ++i;
    std::size_t e = i;
    while (e < line.size() && line[e] >= '0' && line[e] <= '9') ++e;
    if (i == blanks || e == i) continue;
    std::int64_t n = 0;
    const auto r = std::from_chars(line.data() + i, line.data() + e, n);
    return r.ec == std::errc() ? n : std::numeric_limits<std::int64_t>::max();
  }
  return 0;
}

std::vector<mc::FetchPiece> fetch_pieces(const ImapResponse& r) {
  std::vector<mc::FetchPiece> pieces;
  for (const net::ImapItem* item : r.items_of("FETCH"))
    pieces.push_back({item->text, item->literal ? &*item->literal : nullptr, item->continued});
  return pieces;
}

void check_uid(const std::string& uid) {
  if (!mc::is_imap_uid(uid)) throw core::ValueError("uid non valido: " + quoted_literal(uid));
}

// False for an empty list (nothing to do); throws for any uid that is not decimal digits.
bool check_uids(const std::vector<std::string>& uids) {
  for (const std::string& uid : uids) check_uid(uid);
  return !uids.empty();
}

// The answers about message `uid`; when none names a UID (a server that leaves it out), those
// that name none.
std::vector<mc::FetchedMessage> own_answers(std::vector<mc::FetchedMessage> answers, const std::string& uid) {
  std::vector<mc::FetchedMessage> named, unnamed;
  for (mc::FetchedMessage& m : answers) {
    if (m.uid == uid) named.push_back(std::move(m));
    else if (m.uid.empty()) unnamed.push_back(std::move(m));
  }
  return named.empty() ? unnamed : named;
}

void expect_selected(const ImapResponse& r, const std::string& folder) {
  if (!r.ok()) throw net::ImapProtocolError("SELECT fallita sulla cartella " + quoted_literal(folder));
}

// A listing's search text: trimmed, with what no quoted string may hold (quotes, backslashes,
// line breaks) turned into blanks.
std::string search_text(const std::string& query) {
  std::string cleaned(core::text::strip(query));
  for (char& c : cleaned)
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') c = ' ';
  return std::string(core::text::strip(cleaned));
}

// The first search of a listing: sender or subject for a search text (ASCII as six arguments,
// otherwise one of raw UTF-8 bytes), the whole folder without one.
std::vector<ImapArgument> search_criteria(const std::string& text) {
  std::vector<ImapArgument> criteria{ImapArgument::raw("SEARCH")};
  if (text.empty()) {
    criteria.push_back(ImapArgument::raw("ALL"));
    return criteria;
  }
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
  const std::string quoted = "\"" + text + "\"";
  if (ascii) {
    for (const char* word : {"OR", "FROM"}) criteria.push_back(ImapArgument::raw(word));
    criteria.push_back(ImapArgument::raw(quoted));
    criteria.push_back(ImapArgument::raw("SUBJECT"));
    criteria.push_back(ImapArgument::raw(quoted));
  } else {
    criteria.push_back(ImapArgument::raw("CHARSET UTF-8 OR FROM " + quoted + " SUBJECT " + quoted));
  }
  return criteria;
}

// The decoded size of a part as its structure's size gives it: a base64 body reckoned in lines
// of 76 characters, any other as it travels.
std::int64_t reckoned_size(const mc::StructureLeaf& part) {
  if (part.encoding != "base64") return part.size;
  return (part.size - 2 * (part.size / 78)) / 4 * 3;
}

bool is_text_body(const mc::LeafPart& leaf) {
  return leaf.content_type == "text/plain" || leaf.content_type == "text/html";
}

// The section of an item name "BODY[2.1.MIME]" or "BINARY.SIZE[2]" ("2.1", "2"); empty for
// another name.
std::string section_of(const std::string& name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size()) return {};
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// The section of a partial item's name "BODY[2.1]<1024>" ("2.1"); empty for another name.
std::string section_of_partial(const std::string& name) {
  const std::size_t close = name.find("]<");
  if (!name.starts_with("BODY[") || close == std::string::npos || !name.ends_with('>')) return {};
  return name.substr(5, close - 5);
}

// One FETCH of `uid` for each run of kSectionsPerFetch sections, the item of each written by
// `item`; `take` gets every answer of the message. A refused FETCH throws.
void fetch_sections(ImapClient& client, const std::string& uid, const std::vector<std::string>& sections,
                    const std::function<std::string(const std::string&)>& item,
                    const std::function<void(mc::FetchedMessage&)>& take) {
  for (std::size_t from = 0; from < sections.size(); from += kSectionsPerFetch) {
    std::string items = "(";
    for (std::size_t i = from; i < std::min(sections.size(), from + kSectionsPerFetch); ++i)
      items.append(i > from ? " " : "").append(item(sections[i]));
    items += ")";
    const ImapResponse r = client.uid_fetch(uid, items);
    if (!r.ok()) throw net::ImapProtocolError("FETCH fallita per il messaggio " + uid);
    for (mc::FetchedMessage& m : own_answers(mc::read_fetch_answers(fetch_pieces(r)), uid)) take(m);
  }
}

}  // namespace

std::string quote_mailbox(std::string_view name) {
  if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw core::ValueError("nome di cartella IMAP non valido: contiene un a capo o un carattere NUL");
  return net::imap_quote(name);
}

std::set<std::string> imap_capabilities(ImapClient& client) {
  std::set<std::string> out;
  for (const std::string& name : client.capabilities()) out.insert(core::text::upper(core::text::to_valid_utf8(name)));
  return out;
}

ImapDriver::ImapDriver(models::SenderAccount account, ImapDriverOptions options)
    : account_(std::move(account)), options_(std::move(options)) {}

std::string ImapDriver::password() const {
  const std::optional<std::string>& stored = account_.smtp_password_encrypted;
  if (!stored || stored->empty())
    throw core::ValueError("smtp_password_encrypted vuoto per account " + *account_.mailbox_email);
  return options_.decrypt ? options_.decrypt(*stored) : security::decrypt_secret(*stored);
}

std::unique_ptr<ImapClient> ImapDriver::open() const {
  const std::string& email = *account_.mailbox_email;
  if (!account_.imap_host || account_.imap_host->empty())
    throw core::ValueError("imap_host mancante per account " + email);
  const std::int64_t port = account_.imap_port.value_or(0) == 0 ? net::IMAP_TLS_PORT : *account_.imap_port;
  if (port < 1 || port > 65535) throw core::ValueError("imap_port non valida per account " + email);
  net::MailEndpoint endpoint;
  endpoint.host = *account_.imap_host;
  endpoint.port = static_cast<std::uint16_t>(port);
  endpoint.implicit_tls = true;
  endpoint.timeout = options_.timeout;
  endpoint.trust = options_.trust ? options_.trust : net::default_mail_trust();
  return ImapClient::connect(std::move(endpoint));
}

void ImapDriver::with_session(const std::function<void(ImapClient&)>& operation) const {
  std::unique_ptr<ImapClient> client = open();
  struct Logout {
    ImapClient& client;
    ~Logout() {
      try {
        client.logout();
      } catch (...) {
        // A failed LOGOUT changes nothing: the result, or the first failure, stands.
      }
    }
  } logout{*client};
  {
    Secret secret{password()};
    const std::string& user = non_empty_or(account_.smtp_username, *account_.mailbox_email);
    const ImapResponse r = client->login(user, secret.value);
    if (!r.ok()) throw net::ImapProtocolError(r.text);
  }
  operation(*client);
}

void ImapDriver::select(ImapClient& client, const std::string& folder, bool readonly) const {
  const ImapArgument name = ImapArgument::raw(quote_mailbox(folder));
  expect_selected(readonly ? client.examine(name) : client.select(name), folder);
}

std::vector<MailFolder> ImapDriver::list_folders_conn(ImapClient& client, std::vector<bool>* special_use) const {
  const ImapResponse r = client.list("", "*");
  std::vector<MailFolder> folders;
  if (!r.ok()) return folders;
  for (const net::ImapItem* item : r.items_of("LIST")) {
    if (item->literal) {
      log::warning("mail.imap.list_literal_skipped", {{"account_id", account_.id}});
      continue;
    }
    const std::optional<mc::ListEntry> entry = mc::parse_list_line(item->text);
    if (!entry || entry->flags.contains("\\noselect") || entry->flags.contains("\\nonexistent")) continue;
    // The history folders' ids are the application's own: a server folder of the same id could
    // never be opened.
    if (is_vokmar_folder(entry->name)) continue;
    MailFolder folder;
    folder.id = entry->name;
    folder.name = mc::decode_modified_utf7(entry->name);
    folder.role = mc::role_for(entry->flags, folder.name, entry->delimiter);
    if (special_use) special_use->push_back(mc::role_for(entry->flags, "", entry->delimiter) == folder.role);
    folders.push_back(std::move(folder));
  }
  return folders;
}

void ImapDriver::fill_status(ImapClient& client, MailFolder& folder) const {
  ImapResponse r;
  try {
    r = client.status(ImapArgument::raw(quote_mailbox(folder.id)), "(MESSAGES UNSEEN)");
  } catch (const net::ImapProtocolError&) {
    log::warning("mail.imap.status_failed", {{"folder", folder.name}});
    return;
  }
  const auto lines = r.items_of("STATUS");
  if (!r.ok() || lines.empty() || lines.front()->literal) return;
  folder.total = count_after(lines.front()->text, "MESSAGES");
  folder.unread = count_after(lines.front()->text, "UNSEEN");
}

std::optional<std::string> ImapDriver::find_role_folder_conn(ImapClient& client, std::string_view role) const {
  // A folder the server marks for the role goes before any found by its name.
  std::vector<bool> special_use;
  std::vector<MailFolder> folders = list_folders_conn(client, &special_use);
  std::optional<std::string> by_name;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].role != role) continue;
    if (special_use[i]) return std::move(folders[i].id);
    if (!by_name) by_name = std::move(folders[i].id);
  }
  return by_name;
}

std::vector<MailFolder> ImapDriver::list_folders() {
  std::vector<MailFolder> folders;
  with_session([&](ImapClient& client) {
    folders = list_folders_conn(client);
    for (MailFolder& folder : folders) fill_status(client, folder);
  });
  std::vector<std::pair<int, std::string>> keys;
  std::vector<std::size_t> order(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    keys.emplace_back(mc::role_rank(folders[i].role), core::text::lower(folders[i].name));
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<MailFolder> sorted;
  sorted.reserve(folders.size());
  for (std::size_t i : order) sorted.push_back(std::move(folders[i]));
  return sorted;
}

ImapResponse ImapDriver::search_uids(ImapClient& client, const std::string& text, const std::string& queued) const {
  if (text.empty()) return client.answer(queued);
  // A refused search has no result: answering the whole folder instead would pass it for one.
  // Only an ASCII text is sent without CHARSET, so a server's refusal of the charset of a
  // UTF-8 text leaves nothing to retry with.
  ImapResponse r;
  try {
    r = client.answer(queued);
  } catch (const net::ImapProtocolError&) {
    log::warning("mail.imap.search_query_error", {{"account_id", account_.id}});
    throw;
  }
  if (r.ok()) return r;
  log::warning("mail.imap.search_query_refused", {{"status", r.status}});
  throw net::ImapProtocolError("SEARCH rifiutata dal server: " + r.text);
}

std::vector<MailMessageSummary> ImapDriver::fetch_summaries(ImapClient& client, const std::string& folder,
                                                            const std::vector<std::string>& page,
                                                            bool then_logout,
                                                            std::vector<PendingSnippet>* pending) const {
  const ImapResponse first = client.uid_fetch(mc::uid_set(page), kHeaderItems);
  if (!first.ok()) throw net::ImapProtocolError("FETCH header fallita sulla cartella " + quoted_literal(folder));
  return finish_rows(client, folder, page, mc::read_fetch_answers(fetch_pieces(first)), {}, then_logout, pending);
}

std::vector<MailMessageSummary> ImapDriver::finish_rows(ImapClient& client, const std::string& folder,
                                                        const std::vector<std::string>& page,
                                                        const std::vector<mc::FetchedMessage>& answers,
                                                        const std::set<std::string>& unreadable,
                                                        bool then_logout,
                                                        std::vector<PendingSnippet>* pending) const {
  // Each row's snippet comes from the first bytes of its text part: one fetch per section, sent
  // before the header blocks are parsed, so that the server reads the bodies meanwhile. Never
  // together with the header fetch: a server may run two fetches at once and mix their answers.
  std::map<std::string, std::vector<std::string>> uids_by_section;
  std::map<std::string, std::string> section_of_uid;
  for (const mc::FetchedMessage& m : answers) {
    if (m.uid.empty() || !m.sections.contains(std::string(kHeaderSection)) || section_of_uid.contains(m.uid)) continue;
    const std::string section = m.text_part ? m.text_part->section : std::string("1");
    section_of_uid[m.uid] = section;
    uids_by_section[section].push_back(m.uid);
  }
  std::vector<std::string> snippet_tags;
  try {
    for (const auto& [section, uids] : uids_by_section)
      snippet_tags.push_back(
          client.queue("UID", {ImapArgument::raw("FETCH"), ImapArgument::raw(mc::uid_set(uids)),
                               ImapArgument::raw("(BODY.PEEK[" + section + "]<0." +
                                                 std::to_string(kSnippetFetchBytes) + ">)")}));
    client.send_queued();
  } catch (const net::ImapError&) {
    snippet_tags.clear();  // the rows go without snippets
  }
  std::map<std::string, MailMessageSummary> rows_by_uid;
  for (const mc::FetchedMessage& m : answers) {
    const auto section = m.sections.find(std::string(kHeaderSection));
    // Answers that carry no header block are the server's own news (flags changed elsewhere).
    if (m.uid.empty() || section == m.sections.end() || rows_by_uid.contains(m.uid)) continue;
    rows_by_uid[m.uid] = mc::summary_from_headers(section->second, m.uid, folder, m.flags.contains("\\seen"),
                                                  m.flags.contains("\\flagged"), m.has_attachments);
  }
  // The server may run the section fetches at once: a message's item may come in the answer of
  // any of them, so every answer is searched for each message's own section.
  std::map<std::string, std::string> chunks;
  bool failed = false;
  for (const std::string& tag : snippet_tags) {
    try {
      const ImapResponse answer = client.answer(tag);
      if (!answer.ok()) {
        failed = true;
        continue;
      }
      for (mc::FetchedMessage& m : mc::read_fetch_answers(fetch_pieces(answer))) {
        const auto section = section_of_uid.find(m.uid);
        if (m.uid.empty() || section == section_of_uid.end()) continue;
        const auto chunk = m.sections.find("BODY[" + section->second + "]<0>");
        if (chunk != m.sections.end()) chunks[m.uid] = std::move(chunk->second);
      }
    } catch (const net::ImapError&) {
      failed = true;
    }
  }
  if (failed) log::warning("mail.imap.snippet_fetch_failed", {{"folder", folder}});
  // Everything is read: the server closes the session while the rows are finished.
  if (then_logout) client.send_logout();
  std::map<std::string, std::optional<mc::TextPartRef>> part_of;
  for (const mc::FetchedMessage& m : answers)
    if (!m.uid.empty() && !part_of.contains(m.uid)) part_of[m.uid] = m.text_part;
  std::vector<MailMessageSummary> rows;
  for (const std::string& uid : page) {
    const auto row = rows_by_uid.find(uid);
    if (row == rows_by_uid.end()) {
      if (!unreadable.contains(uid)) continue;  // gone since the search
      // A message the server cannot read: a row of its uid alone, so that the page still shows.
      MailMessageSummary alone;
      alone.uid = uid;
      alone.folder = folder;
      rows.push_back(std::move(alone));
      continue;
    }
    rows.push_back(std::move(row->second));
    const auto chunk = chunks.find(uid);
    const std::optional<mc::TextPartRef>& part = part_of[uid];
    if (chunk == chunks.end()) {
      // A failed fetch may have been the fault of another message of its section's set.
      if (failed && pending) pending->push_back({uid, section_of_uid[uid], part});
      continue;
    }
    rows.back().snippet = part ? mc::snippet_from_part(chunk->second, *part) : mc::snippet_from_chunk(chunk->second);
  }
  return rows;
}

std::vector<MailMessageSummary> ImapDriver::fetch_summaries_one_by_one(const std::string& folder,
                                                                       const std::vector<std::string>& page,
                                                                       std::vector<PendingSnippet>* pending) const {
  std::vector<mc::FetchedMessage> answers;
  std::set<std::string> answered, unreadable;
  std::vector<MailMessageSummary> rows;
  for (std::size_t session = 0;; ++session) {
    std::vector<std::string> left;
    for (const std::string& uid : page)
      if (!answered.contains(uid) && !unreadable.contains(uid)) left.push_back(uid);
    // Each session but the last ends on a message of its own: a page of unreadable messages
    // costs a bounded number of sessions, and what is left then shows as unreadable.
    if (session == kSessionsPerPage) {
      unreadable.insert(left.begin(), left.end());
      left.clear();
    }
    bool finished = false;
    with_session([&](ImapClient& client) {
      select(client, folder, true);
      for (const std::string& uid : left) {
        ImapResponse r;
        try {
          r = client.uid_fetch(uid, kHeaderItems);
        } catch (const net::ImapProtocolError&) {
          unreadable.insert(uid);
          if (!client.is_open()) return;  // the server ended the session: on in a new one
          continue;
        }
        if (!r.ok()) {
          unreadable.insert(uid);
          continue;
        }
        for (mc::FetchedMessage& m : own_answers(mc::read_fetch_answers(fetch_pieces(r)), uid))
          answers.push_back(std::move(m));
        answered.insert(uid);
      }
      rows = finish_rows(client, folder, page, answers, unreadable, true, pending);
      finished = true;
    });
    if (finished) break;
  }
  log::warning("mail.imap.page_unreadable_messages",
               {{"account_id", account_.id}, {"count", static_cast<std::int64_t>(unreadable.size())}});
  return rows;
}

void ImapDriver::fill_snippets_one_by_one(const std::string& folder, std::vector<MailMessageSummary>& rows,
                                          const std::vector<PendingSnippet>& pending) const {
  std::map<std::string, std::string> snippets;
  std::size_t next = 0;
  for (std::size_t session = 0; session < kSessionsPerPage && next < pending.size(); ++session)
    with_session([&](ImapClient& client) {
      select(client, folder, true);
      for (; next < pending.size(); ++next) {
        const PendingSnippet& row = pending[next];
        ImapResponse r;
        try {
          r = client.uid_fetch(row.uid, "(BODY.PEEK[" + row.section + "]<0." + std::to_string(kSnippetFetchBytes) + ">)");
        } catch (const net::ImapProtocolError&) {
          if (client.is_open()) continue;
          ++next;  // the server ended the session on this one: on with the next in a new one
          return;
        }
        if (!r.ok()) continue;
        for (mc::FetchedMessage& m : own_answers(mc::read_fetch_answers(fetch_pieces(r)), row.uid)) {
          const auto chunk = m.sections.find("BODY[" + row.section + "]<0>");
          if (chunk == m.sections.end()) continue;
          snippets[row.uid] = row.part ? mc::snippet_from_part(chunk->second, *row.part)
                                       : mc::snippet_from_chunk(chunk->second);
        }
      }
    });
  for (MailMessageSummary& row : rows)
    if (const auto s = snippets.find(row.uid); s != snippets.end()) row.snippet = s->second;
}

MessagePage ImapDriver::list_messages(const std::string& folder, int limit, int offset, const std::string& query) {
  MessagePage page;
  std::vector<std::string> retry;
  std::vector<PendingSnippet> pending;
  with_session([&](ImapClient& client) {
    const ImapArgument name = ImapArgument::raw(quote_mailbox(folder));
    const std::string text = search_text(query);
    // The first search goes with the EXAMINE; when the folder cannot be opened, its answer is
    // dropped unread.
    const std::string examine = client.queue("EXAMINE", {name});
    const std::string search = client.queue("UID", search_criteria(text));
    expect_selected(client.answer(examine), folder);
    const ImapResponse found = search_uids(client, text, search);
    const auto lines = found.items_of("SEARCH");
    std::vector<std::string_view> uids;
    if (found.ok() && !lines.empty()) uids = mc::split_uid_views(lines.front()->text);
    mc::sort_uids_newest_first(uids);
    page.total = static_cast<std::int64_t>(uids.size());
    const std::size_t from = static_cast<std::size_t>(std::max(offset, 0));
    if (from >= uids.size() || limit <= 0) return;
    const std::size_t to = std::min(uids.size(), from + static_cast<std::size_t>(limit));
    const std::vector<std::string> slice(uids.begin() + static_cast<std::ptrdiff_t>(from),
                                         uids.begin() + static_cast<std::ptrdiff_t>(to));
    try {
      page.messages = fetch_summaries(client, folder, slice, true, &pending);
    } catch (const net::ImapProtocolError&) {
      // A message the server cannot read fails the page's fetch (Dovecot ends the session): the
      // page is read again a message at a time.
      log::warning("mail.imap.page_fetch_failed", {{"account_id", account_.id}});
      retry = slice;
    }
  });
  if (!retry.empty()) page.messages = fetch_summaries_one_by_one(folder, retry, &pending);
  if (!pending.empty()) fill_snippets_one_by_one(folder, page.messages, pending);
  return page;
}

MailMessageDetail ImapDriver::get_message(const std::string& folder, const std::string& uid) {
  check_uid(uid);
  std::optional<MailMessageDetail> detail;
  bool too_large = false;
  with_session([&](ImapClient& client) {
    select(client, folder, true);
    ImapResponse r;
    try {
      r = client.uid_fetch(uid, kMessageItems);
    } catch (const net::ImapTooLargeError&) {
      too_large = true;  // the connection closed inside the answer
      return;
    }
    if (!r.ok()) throw net::ImapProtocolError("FETCH fallita per il messaggio " + uid);
    const std::vector<mc::FetchPiece> pieces = fetch_pieces(r);
    const std::string* raw = nullptr;
    std::set<std::string> flags;
    // Only this message's own answers count: a server may slip in news of other messages.
    const std::vector<mc::FetchedMessage> answers = own_answers(mc::read_fetch_answers(pieces, true), uid);
    for (const mc::FetchedMessage& m : answers) {
      flags.insert(m.flags.begin(), m.flags.end());
      const auto literal = m.literal_sections.find("BODY[]");
      const auto quoted = m.sections.find("BODY[]");
      if (literal != m.literal_sections.end() && !literal->second->empty()) raw = literal->second;
      else if (quoted != m.sections.end() && !quoted->second.empty()) raw = &quoted->second;
    }
    if (!raw) throw net::ImapProtocolError("Messaggio " + uid + " non trovato in " + quoted_literal(folder));
    detail = mc::parse_message(*raw, uid, folder);
    detail->summary.is_read = flags.contains("\\seen");
    detail->summary.is_flagged = flags.contains("\\flagged");
  });
  if (too_large)
    with_session([&](ImapClient& client) {
      select(client, folder, true);
      detail = read_by_parts(client, folder, uid);
    });
  return std::move(*detail);
}

MailMessageDetail ImapDriver::read_by_parts(ImapClient& client, const std::string& folder, const std::string& uid) const {
  const ImapResponse r = client.uid_fetch(uid, kStructureItems);
  if (!r.ok()) throw net::ImapProtocolError("FETCH fallita per il messaggio " + uid);
  std::set<std::string> flags;
  std::optional<std::int64_t> size;
  std::optional<std::string> header;
  std::string structure;
  for (mc::FetchedMessage& m : own_answers(mc::read_fetch_answers(fetch_pieces(r)), uid)) {
    flags.insert(m.flags.begin(), m.flags.end());
    if (const auto n = m.numbers.find("RFC822.SIZE"); n != m.numbers.end()) size = n->second;
    if (const auto h = m.sections.find("BODY[HEADER]"); h != m.sections.end()) header = std::move(h->second);
    if (!m.bodystructure.empty()) structure = std::move(m.bodystructure);
  }
  if (!header) throw net::ImapProtocolError("Messaggio " + uid + " non trovato in " + quoted_literal(folder));
  log::info("mail.imap.message_read_by_parts", {{"account_id", account_.id}, {"size", size.value_or(-1)}});

  const std::vector<mc::StructureLeaf> shape = mc::structure_leaves(structure);
  std::vector<std::string> sections;
  for (const mc::StructureLeaf& part : shape) sections.push_back(part.section);
  std::map<std::string, std::string> mime;
  fetch_sections(
      client, uid, sections, [](const std::string& s) { return "BODY.PEEK[" + s + ".MIME]"; },
      [&](mc::FetchedMessage& m) {
        for (auto& [name, value] : m.sections)
          if (std::string s = section_of(name, "BODY[", ".MIME]"); !s.empty()) mime[s] = std::move(value);
      });

  std::vector<mc::LeafPart> leaves;
  std::vector<const mc::StructureLeaf*> encoded;  // listed parts in base64 or quoted-printable
  std::int64_t text_left = kInlineTextBudget;
  bool truncated = false;
  for (const mc::StructureLeaf& part : shape) {
    mc::LeafPart leaf = mc::leaf_from_mime_header(mime[part.section], part.section, part.in_digest);
    bool listed = mc::_is_attachment(leaf);
    if (!listed && is_text_body(leaf)) {
      if (part.size <= text_left) {
        text_left -= part.size;
        std::string body;
        fetch_sections(
            client, uid, {part.section}, [](const std::string& s) { return "BODY.PEEK[" + s + "]"; },
            [&](mc::FetchedMessage& m) {
              if (const auto b = m.sections.find("BODY[" + part.section + "]"); b != m.sections.end())
                body = std::move(b->second);
            });
        leaf.body = mc::decode_fetched_part(mime[part.section], body, part.section).content;
      } else {
        // More text than the reading pane is given: the part is listed to download instead.
        leaf.disposition = "attachment";
        listed = true;
        truncated = true;
      }
    }
    if (listed) {
      leaf.dropped_size = static_cast<std::size_t>(std::max<std::int64_t>(0, reckoned_size(part)));
      if (!leaf.forwarded && (part.encoding == "base64" || part.encoding == "quoted-printable"))
        encoded.push_back(&part);
    }
    leaves.push_back(std::move(leaf));
  }
  const std::map<std::string, std::int64_t> decoded = decoded_sizes(client, uid, encoded, mime);
  for (mc::LeafPart& leaf : leaves)
    if (const auto d = decoded.find(leaf.section); d != decoded.end() && leaf.dropped_size)
      leaf.dropped_size = static_cast<std::size_t>(std::max<std::int64_t>(0, d->second));
  MailMessageDetail detail = mc::detail_from_leaves(*header, std::move(leaves), uid, folder);
  detail.body_truncated = truncated;
  detail.summary.is_read = flags.contains("\\seen");
  detail.summary.is_flagged = flags.contains("\\flagged");
  return detail;
}

std::map<std::string, std::int64_t> ImapDriver::decoded_sizes(ImapClient& client, const std::string& uid,
                                                             const std::vector<const mc::StructureLeaf*>& parts,
                                                             const std::map<std::string, std::string>& mime) const {
  std::map<std::string, std::int64_t> decoded;
  if (parts.empty()) return decoded;
  // From a server that can tell them (RFC 3516); a refusal leaves the estimates below.
  if (imap_capabilities(client).contains("BINARY")) {
    std::vector<std::string> sections;
    for (const mc::StructureLeaf* part : parts) sections.push_back(part->section);
    try {
      fetch_sections(
          client, uid, sections, [](const std::string& s) { return "BINARY.SIZE[" + s + "]"; },
          [&](mc::FetchedMessage& m) {
            for (const auto& [name, value] : m.numbers)
              if (std::string s = section_of(name, "BINARY.SIZE[", "]"); !s.empty()) decoded[s] = value;
          });
    } catch (const net::ImapProtocolError&) {
      // Dovecot refuses them all when any part of the message has an encoding it cannot undo.
      log::warning("mail.imap.binary_size_refused", {{"account_id", account_.id}});
    }
  }
  // Base64: the reckoning less the padding that ends the part; quoted-printable of a small part:
  // decoded as its download decodes it.
  std::map<std::string, const mc::StructureLeaf*> tails;
  std::vector<const mc::StructureLeaf*> small;
  for (const mc::StructureLeaf* part : parts) {
    if (decoded.contains(part->section)) continue;
    if (part->encoding == "base64") tails[part->section] = part;
    else if (part->size < kExactEstimateBytes) small.push_back(part);
  }
  try {
    std::vector<std::string> sections;
    for (const auto& [section, part] : tails) sections.push_back(section);
    fetch_sections(
        client, uid, sections,
        [&](const std::string& s) {
          return "BODY.PEEK[" + s + "]<" + std::to_string(std::max<std::int64_t>(0, tails.at(s)->size - 8)) + ".8>";
        },
        [&](mc::FetchedMessage& m) {
          for (const auto& [name, value] : m.sections) {
            const auto part = tails.find(section_of_partial(name));
            if (part == tails.end()) continue;
            std::string_view tail = core::text::rstrip(value);
            std::int64_t padding = 0;
            while (!tail.empty() && tail.back() == '=' && padding < 2) {
              tail.remove_suffix(1);
              ++padding;
            }
            decoded[part->first] = reckoned_size(*part->second) - padding;
          }
        });
    // One part at a time: together they may be large.
    for (const mc::StructureLeaf* part : small)
      fetch_sections(
          client, uid, {part->section}, [](const std::string& s) { return "BODY.PEEK[" + s + "]"; },
          [&](mc::FetchedMessage& m) {
            const auto body = m.sections.find("BODY[" + part->section + "]");
            if (body == m.sections.end()) return;
            const auto header = mime.find(part->section);
            decoded[part->section] = static_cast<std::int64_t>(
                mc::decode_fetched_part(header == mime.end() ? std::string_view() : std::string_view(header->second),
                                        body->second, part->section)
                    .content.size());
          });
  } catch (const net::ImapProtocolError&) {
    log::warning("mail.imap.size_estimate_failed", {{"account_id", account_.id}});
  }
  return decoded;
}

AttachmentContent ImapDriver::get_attachment(const std::string& folder, const std::string& uid,
                                             const std::string& part_id) {
  if (!mc::is_section_number(part_id)) throw core::ValueError("part_id non valido: " + quoted_literal(part_id));
  check_uid(uid);
  AttachmentContent out;
  bool encoded_too_large = false;
  with_session([&](ImapClient& client) {
    select(client, folder, true);
    ImapResponse r;
    try {
      r = client.uid_fetch(uid, "(BODY.PEEK[" + part_id + ".MIME] BODY.PEEK[" + part_id + "])");
    } catch (const net::ImapTooLargeError&) {
      encoded_too_large = true;  // the connection closed inside the answer
      return;
    }
    if (!r.ok()) throw net::ImapProtocolError("FETCH allegato fallita per il messaggio " + uid);
    out = attachment_from(r, uid, part_id, false);
  });
  // Above the bound as it travels, which may still be within it decoded (base64 grows by a
  // third): the server decodes it where it can, else the encoded form is let through up to what
  // the bound's worth of base64 takes.
  if (encoded_too_large)
    with_session([&](ImapClient& client) {
      select(client, folder, true);
      ImapResponse r;
      bool decoded = false;
      try {
        if (imap_capabilities(client).contains("BINARY")) {
          r = client.uid_fetch(uid, "(BODY.PEEK[" + part_id + ".MIME] BINARY.PEEK[" + part_id + "])");
          decoded = r.ok();
          if (!decoded) log::warning("mail.imap.binary_refused", {{"account_id", account_.id}});
        }
        if (!decoded)
          r = client.uid_fetch(uid, "(BODY.PEEK[" + part_id + ".MIME] BODY.PEEK[" + part_id + "])",
                               kMaxEncodedAttachment);
      } catch (const net::ImapTooLargeError&) {
        throw AttachmentTooLarge(std::string(MSG_ATTACHMENT_TOO_LARGE));
      }
      if (!r.ok()) throw net::ImapProtocolError("FETCH allegato fallita per il messaggio " + uid);
      out = attachment_from(r, uid, part_id, decoded);
      if (out.content.size() > net::IMAP_MAX_LITERAL) throw AttachmentTooLarge(std::string(MSG_ATTACHMENT_TOO_LARGE));
    });
  return out;
}

AttachmentContent ImapDriver::attachment_from(ImapResponse& r, const std::string& uid, const std::string& part_id,
                                              bool decoded) const {
  const std::vector<mc::FetchPiece> pieces = fetch_pieces(r);
  std::string_view header, body;
  const std::vector<mc::FetchedMessage> answers = own_answers(mc::read_fetch_answers(pieces, true), uid);
  for (const mc::FetchedMessage& m : answers) {
    const auto take = [&](const std::string& name, std::string_view value) {
      if (name.rfind("BODY[", 0) == 0 && name.find(".MIME]") != std::string::npos) header = value;
      else if (name.rfind(decoded ? "BINARY[" : "BODY[", 0) == 0) body = value;
    };
    for (const auto& [name, value] : m.sections) take(name, value);
    for (const auto& [name, value] : m.literal_sections) take(name, *value);
  }
  if (header.empty() && body.empty())
    throw net::ImapProtocolError("Allegato " + part_id + " non trovato nel messaggio " + uid);
  if (!decoded) {
    mc::FetchedPart part = mc::decode_fetched_part(header, body, part_id);
    return {std::move(part.content), std::move(part.filename), std::move(part.mime_type)};
  }
  // Decoded by the server: the header gives only the name and the type, and the content is the
  // literal itself, taken without a copy.
  mc::FetchedPart part = mc::decode_fetched_part(header, {}, part_id);
  for (net::ImapItem& item : r.items)
    if (item.literal && item.literal->data() == body.data() && item.literal->size() == body.size())
      return {std::move(*item.literal), std::move(part.filename), std::move(part.mime_type)};
  return {std::string(body), std::move(part.filename), std::move(part.mime_type)};
}

void ImapDriver::store_flags(const std::string& folder, const std::vector<std::string>& uids, std::string_view flag,
                             bool add) {
  if (!check_uids(uids)) return;
  with_session([&](ImapClient& client) {
    select(client, folder, false);
    const std::string_view item = add ? "+FLAGS" : "-FLAGS";
    std::string flags = "(";
    flags.append(flag).append(")");
    const ImapResponse r = client.uid_store(mc::uid_set(uids), item, flags);
    if (!r.ok()) {
      std::string text = "STORE ";
      text.append(item).append(" ").append(flag).append(" fallita in ").append(quoted_literal(folder));
      throw net::ImapProtocolError(text);
    }
  });
}

void ImapDriver::mark_read(const std::string& folder, const std::vector<std::string>& uids, bool read) {
  store_flags(folder, uids, "\\Seen", read);
}

void ImapDriver::set_flag(const std::string& folder, const std::vector<std::string>& uids, bool flagged) {
  store_flags(folder, uids, "\\Flagged", flagged);
}

void ImapDriver::delete_messages(const std::string& folder, const std::vector<std::string>& uids) {
  if (!check_uids(uids)) return;
  with_session([&](ImapClient& client) {
    const std::optional<std::string> trash = find_role_folder_conn(client, mc::ROLE_TRASH);
    if (!trash) throw MailActionUnsupported(std::string(kNoTrash));
    select(client, folder, false);
    if (folder == *trash)
      expunge_uids(client, uids);
    else
      move_uids(client, uids, *trash);
  });
}

void ImapDriver::archive(const std::string& folder, const std::vector<std::string>& uids) {
  if (!check_uids(uids)) return;
  with_session([&](ImapClient& client) {
    const std::optional<std::string> archive = find_role_folder_conn(client, mc::ROLE_ARCHIVE);
    if (!archive) throw MailActionUnsupported(std::string(kNoArchive));
    if (folder == *archive) return;
    select(client, folder, false);
    move_uids(client, uids, *archive);
  });
}

void ImapDriver::move(const std::string& folder, const std::vector<std::string>& uids, const std::string& dest_folder) {
  if (!check_uids(uids)) return;
  with_session([&](ImapClient& client) {
    select(client, folder, false);
    move_uids(client, uids, dest_folder);
  });
}

void ImapDriver::move_uids(ImapClient& client, const std::vector<std::string>& uids, const std::string& dest) const {
  const std::string set = mc::uid_set(uids);
  const ImapArgument destination = ImapArgument::raw(quote_mailbox(dest));
  if (imap_capabilities(client).contains("MOVE")) {
    try {
      const ImapResponse r = client.uid_move(set, destination);
      if (r.ok()) return;
      log::warning("mail.imap.move_refused_fallback", {{"dest", dest}, {"status", r.status}});
    } catch (const net::ImapProtocolError&) {
      log::warning("mail.imap.move_error_fallback", {{"dest", dest}});
    }
  }
  const ImapResponse copied = client.uid_copy(set, destination);
  if (!copied.ok()) throw net::ImapProtocolError("COPY verso " + quoted_literal(dest) + " fallita");
  expunge_uids(client, uids);
}

void ImapDriver::expunge_uids(ImapClient& client, const std::vector<std::string>& uids) const {
  const std::string set = mc::uid_set(uids);
  const ImapResponse r = client.uid_store(set, "+FLAGS", "(\\Deleted)");
  if (!r.ok()) throw net::ImapProtocolError("STORE +FLAGS \\Deleted fallita");
  // With UIDPLUS only these messages go: others that another client marked \Deleted stay until
  // that client expunges them. Without it, the plain EXPUNGE takes those too.
  if (imap_capabilities(client).contains("UIDPLUS"))
    client.uid_expunge(set);
  else
    client.expunge();
}

bool ImapDriver::already_in_folder(ImapClient& client, const std::string& folder, const std::string& message_id) const {
  if (!mc::fits_plain_quoted(message_id)) return false;
  ImapResponse r;
  try {
    select(client, folder, true);
    r = client.search("HEADER Message-ID \"" + message_id + "\"");
  } catch (const net::ImapProtocolError&) {
    return false;
  } catch (const net::ImapNetworkError&) {
    return false;
  }
  if (!r.ok()) return false;
  const auto lines = r.items_of("SEARCH");
  if (lines.empty() || lines.front()->literal) return false;
  return !mc::split_uids(lines.front()->text).empty();
}

SentCopyOutcome ImapDriver::append_to_sent(std::string_view raw_message, const std::optional<std::string>& message_id) {
  SentCopyOutcome outcome;
  with_session([&](ImapClient& client) {
    const std::optional<std::string> sent = find_role_folder_conn(client, mc::ROLE_SENT);
    if (!sent) {
      outcome.skipped_reason = std::string(SENT_COPY_NO_FOLDER);
      return;
    }
    if (message_id && !message_id->empty() && already_in_folder(client, *sent, *message_id)) {
      outcome.skipped_reason = std::string(SENT_COPY_ALREADY_THERE);
      return;
    }
    const ImapResponse r =
        client.append(ImapArgument::raw(quote_mailbox(*sent)), "(\\Seen)", mc::crlf_line_endings(raw_message));
    if (!r.ok()) throw net::ImapProtocolError("APPEND fallita sulla cartella " + quoted_literal(*sent));
    outcome.folder = *sent;
  });
  return outcome;
}

}  // namespace vokmar::mail_client
