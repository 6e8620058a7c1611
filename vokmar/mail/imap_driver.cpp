#include "vokmar/mail/imap_driver.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <utility>

#include "vokmar/core/log/log.h"
#include "vokmar/core/mail_client/imap_fetch.h"
#include "vokmar/core/mail_client/imap_names.h"
#include "vokmar/core/mail_client/parse.h"
#include "vokmar/core/text/text.h"
#include "vokmar/security/secrets.h"

namespace vokmar::mail {

namespace log = core::log;
namespace mc = core::mail_client;
using net::ImapArgument;
using net::ImapClient;
using net::ImapResponse;

namespace {

constexpr std::size_t kSnippetFetchBytes = 2048;
constexpr std::string_view kHeaderItems = "(FLAGS BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)])";
constexpr std::string_view kHeaderSection = "BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)]";
constexpr std::string_view kSnippetSection = "BODY[1]<0>";
constexpr std::string_view kUnsupported = "Operazione non ancora disponibile per le caselle IMAP";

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

std::string join_uids(const std::vector<std::string>& uids) {
  std::string out;
  for (const std::string& uid : uids) {
    if (!out.empty()) out += ',';
    out += uid;
  }
  return out;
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
  const ImapResponse r = readonly ? client.examine(name) : client.select(name);
  if (!r.ok()) throw net::ImapProtocolError("SELECT fallita sulla cartella " + quoted_literal(folder));
}

std::vector<MailFolder> ImapDriver::list_folders_conn(ImapClient& client) const {
  const ImapResponse r = client.list("", "*");
  std::vector<MailFolder> folders;
  if (!r.ok()) return folders;
  for (const net::ImapItem* item : r.items_of("LIST")) {
    if (item->literal) {
      log::warning("mail.imap.list_literal_skipped", {{"account", *account_.mailbox_email}});
      continue;
    }
    const std::optional<mc::ListEntry> entry = mc::parse_list_line(item->text);
    if (!entry || entry->flags.contains("\\noselect") || entry->flags.contains("\\nonexistent")) continue;
    MailFolder folder;
    folder.id = entry->name;
    folder.name = mc::decode_modified_utf7(entry->name);
    folder.role = mc::role_for(entry->flags, folder.name, entry->delimiter);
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
  for (MailFolder& folder : list_folders_conn(client))
    if (folder.role == role) return std::move(folder.id);
  return std::nullopt;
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

std::vector<std::string> ImapDriver::search_uids(ImapClient& client, const std::string& query) const {
  std::string cleaned(core::text::strip(query));
  for (char& c : cleaned)
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') c = ' ';
  cleaned = std::string(core::text::strip(cleaned));
  const auto uids_of = [](const ImapResponse& r) {
    const auto lines = r.items_of("SEARCH");
    if (lines.empty() || lines.front()->text.empty()) return std::vector<std::string>{};
    return mc::split_uids(lines.front()->text);
  };
  if (!cleaned.empty()) {
    const bool ascii = std::all_of(cleaned.begin(), cleaned.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
    const std::string quoted = "\"" + cleaned + "\"";
    try {
      const ImapResponse r =
          ascii ? client.uid_search({ImapArgument::raw("OR"), ImapArgument::raw("FROM"), ImapArgument::raw(quoted),
                                     ImapArgument::raw("SUBJECT"), ImapArgument::raw(quoted)})
                : client.uid_search({ImapArgument::raw("CHARSET UTF-8 OR FROM " + quoted + " SUBJECT " + quoted)});
      if (r.ok()) return uids_of(r);
      log::warning("mail.imap.search_query_refused", {{"status", r.status}});
    } catch (const net::ImapProtocolError&) {
      log::warning("mail.imap.search_query_error", {{"account", *account_.mailbox_email}});
    }
  }
  const ImapResponse all = client.uid_search({ImapArgument::raw("ALL")});
  return all.ok() ? uids_of(all) : std::vector<std::string>{};
}

std::vector<MailMessageSummary> ImapDriver::fetch_summaries(ImapClient& client, const std::string& folder,
                                                            const std::vector<std::string>& page) const {
  struct HeaderEntry {
    std::string header;
    bool is_read = false;
    bool is_flagged = false;
    bool has_attachments = false;
  };
  const std::string uid_set = join_uids(page);
  const ImapResponse first = client.uid_fetch(uid_set, kHeaderItems);
  if (!first.ok()) throw net::ImapProtocolError("FETCH header fallita sulla cartella " + quoted_literal(folder));
  std::map<std::string, HeaderEntry> headers;
  for (mc::FetchedMessage& m : mc::read_fetch_answers(fetch_pieces(first))) {
    const auto section = m.sections.find(std::string(kHeaderSection));
    // Answers that carry no header block are the server's own news (flags changed elsewhere).
    if (m.uid.empty() || section == m.sections.end()) continue;
    headers[m.uid] = {std::move(section->second), m.flags.contains("\\seen"), m.flags.contains("\\flagged"),
                      m.has_attachments};
  }
  std::map<std::string, std::string> snippets;
  try {
    const ImapResponse second =
        client.uid_fetch(uid_set, "(BODY.PEEK[1]<0." + std::to_string(kSnippetFetchBytes) + ">)");
    if (second.ok()) {
      for (const mc::FetchedMessage& m : mc::read_fetch_answers(fetch_pieces(second))) {
        const auto section = m.sections.find(std::string(kSnippetSection));
        if (m.uid.empty() || section == m.sections.end()) continue;
        snippets[m.uid] = mc::snippet_from_chunk(section->second);
      }
    }
  } catch (const net::ImapProtocolError&) {
    log::warning("mail.imap.snippet_fetch_failed", {{"folder", folder}});
  }
  std::vector<MailMessageSummary> rows;
  for (const std::string& uid : page) {
    const auto entry = headers.find(uid);
    if (entry == headers.end()) continue;
    const auto snippet = snippets.find(uid);
    rows.push_back(mc::summary_from_headers(entry->second.header, uid, folder, entry->second.is_read,
                                            entry->second.is_flagged, entry->second.has_attachments,
                                            snippet == snippets.end() ? std::string() : snippet->second));
  }
  return rows;
}

MessagePage ImapDriver::list_messages(const std::string& folder, int limit, int offset, const std::string& query) {
  MessagePage page;
  with_session([&](ImapClient& client) {
    select(client, folder, true);
    std::vector<std::string> uids = search_uids(client, query);
    mc::sort_uids_newest_first(uids);
    page.total = static_cast<std::int64_t>(uids.size());
    const std::size_t from = static_cast<std::size_t>(std::max(offset, 0));
    if (from >= uids.size() || limit <= 0) return;
    const std::size_t to = std::min(uids.size(), from + static_cast<std::size_t>(limit));
    const std::vector<std::string> slice(uids.begin() + static_cast<std::ptrdiff_t>(from),
                                         uids.begin() + static_cast<std::ptrdiff_t>(to));
    page.messages = fetch_summaries(client, folder, slice);
  });
  return page;
}

MailMessageDetail ImapDriver::get_message(const std::string&, const std::string&) {
  throw MailActionUnsupported(std::string(kUnsupported));
}
AttachmentContent ImapDriver::get_attachment(const std::string&, const std::string&, const std::string&) {
  throw MailActionUnsupported(std::string(kUnsupported));
}
void ImapDriver::mark_read(const std::string&, const std::vector<std::string>&, bool) {
  throw MailActionUnsupported(std::string(kUnsupported));
}
void ImapDriver::set_flag(const std::string&, const std::vector<std::string>&, bool) {
  throw MailActionUnsupported(std::string(kUnsupported));
}
void ImapDriver::delete_messages(const std::string&, const std::vector<std::string>&) {
  throw MailActionUnsupported(std::string(kUnsupported));
}
void ImapDriver::archive(const std::string&, const std::vector<std::string>&) {
  throw MailActionUnsupported(std::string(kUnsupported));
}
void ImapDriver::move(const std::string&, const std::vector<std::string>&, const std::string&) {
  throw MailActionUnsupported(std::string(kUnsupported));
}

}  // namespace vokmar::mail
