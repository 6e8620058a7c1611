#pragma once
// The mail client's driver of an IMAP mailbox (provider "smtp"): implicit TLS to the mailbox's
// IMAP server, LOGIN with the mailbox's SMTP user name and password. Every operation is one
// connection of its own, from LOGIN to LOGOUT (sent on every way out, its failure ignored); reading
// operations open the folder read-only and fetch with BODY.PEEK, so they never set \Seen.
//
// Blocking: run it on the IMAP pool (net/imap_pool.h), never on the event loop.
//
// Errors: core::ValueError for a missing host or password; the keystore's errors; the IMAP
// client's ImapProtocolError (refused LOGIN or SELECT, a broken exchange, our own "... fallita"
// texts) and ImapNetworkError (connection, TLS, certificate, deadline).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/core/mail_client/imap_fetch.h"
#include "vokmar/mail_client/mail_driver.h"
#include "vokmar/models/users.h"
#include "vokmar/net/imap_client.h"

namespace vokmar::mail_client {

// What append_to_sent did: exactly one of the two is set.
struct SentCopyOutcome {
  std::optional<std::string> folder;          // the wire id of the folder that got the copy
  std::optional<std::string> skipped_reason;  // SENT_COPY_NO_FOLDER or SENT_COPY_ALREADY_THERE
  bool operator==(const SentCopyOutcome&) const = default;
};
inline constexpr std::string_view SENT_COPY_NO_FOLDER = "no_sent_folder";
inline constexpr std::string_view SENT_COPY_ALREADY_THERE = "already_archived";

struct ImapDriverOptions {
  std::chrono::milliseconds timeout = net::IMAP_STEP_TIMEOUT;  // each network step
  std::shared_ptr<const net::MailTrust> trust;                 // none: default_mail_trust()
  // The stored password's ciphertext to the password; none: security::decrypt_secret.
  std::function<std::string(const std::string&)> decrypt;
};

// The capability names of a logged-in connection, upper-cased.
std::set<std::string> imap_capabilities(net::ImapClient& client);

// A list row whose snippet is still to fetch: its uid and the part the snippet comes from (none:
// section 1 read as it comes).
struct PendingSnippet {
  std::string uid;
  std::string section;
  std::optional<core::mail_client::TextPartRef> part;
};

class ImapDriver : public MailDriver {
 public:
  explicit ImapDriver(models::SenderAccount account, ImapDriverOptions options = {});

  using MailDriver::list_messages;
  // Folders with their counts, by role (inbox, sent, drafts, archive, spam, trash, the rest), then
  // by lower-cased name.
  std::vector<MailFolder> list_folders() override;
  // A page whose fetch the server refuses or ends the session on (a message it cannot read) is
  // read again a message at a time in new sessions (a bounded number): a message whose own fetch
  // fails gets a row of its uid and folder alone, the others their whole rows.
  MessagePage list_messages(const std::string& folder, int limit, int offset, const std::string& query) override;

  // The whole message (EXAMINE, BODY.PEEK: it stays unread). A uid that is not ASCII digits is
  // refused with core::ValueError before any connection. A message too large to fetch whole
  // (its RFC822.SIZE above IMAP_MAX_LITERAL) is read on a second connection part by part.
  MailMessageDetail get_message(const std::string& folder, const std::string& uid) override;
  // One body part's MIME header and body, decoded; a part id that is not a section number
  // (2, 1.2) is refused with core::ValueError before any connection, a part above
  // IMAP_MAX_LITERAL decoded with AttachmentTooLarge. A part larger than that as it travels is
  // fetched again on a second connection, decoded by the server (BINARY) where it can, else
  // encoded up to what base64 of IMAP_MAX_LITERAL bytes takes.
  AttachmentContent get_attachment(const std::string& folder, const std::string& uid,
                                   const std::string& part_id) override;

  // The changing operations select the folder read-write and send all uids in one UID set, in the
  // caller's order. An empty list does nothing (no connection); a uid that is not ASCII digits is
  // refused before any connection. delete and archive throw MailActionUnsupported when the
  // mailbox has no trash or archive folder. Moving uses UID MOVE when the server announces MOVE,
  // else (or when it fails) UID COPY, UID STORE +FLAGS (\Deleted) and an expunge: UID EXPUNGE
  // of the same set when the server announces UIDPLUS, else EXPUNGE.
  void mark_read(const std::string& folder, const std::vector<std::string>& uids, bool read) override;
  void set_flag(const std::string& folder, const std::vector<std::string>& uids, bool flagged) override;
  void delete_messages(const std::string& folder, const std::vector<std::string>& uids) override;
  void archive(const std::string& folder, const std::vector<std::string>& uids) override;
  void move(const std::string& folder, const std::vector<std::string>& uids, const std::string& dest_folder) override;

  // Files a copy of a message sent over SMTP in the mailbox's Sent folder (the first in LIST
  // order), flagged \Seen, with the server's own date, line endings sent as CRLF. With a
  // Message-ID, a folder that already holds it gets nothing; a check that cannot be made counts
  // as "not there".
  SentCopyOutcome append_to_sent(std::string_view raw_message, const std::optional<std::string>& message_id = std::nullopt);

  // Pieces that run on the connection of an operation.
  void select(net::ImapClient& client, const std::string& folder, bool readonly) const;
  // The folders in LIST order, counts 0; with `special_use`, whether each one's role came from the
  // server's special-use attribute rather than its name.
  std::vector<MailFolder> list_folders_conn(net::ImapClient& client, std::vector<bool>* special_use = nullptr) const;
  void fill_status(net::ImapClient& client, MailFolder& folder) const;
  // The id of the first folder in LIST order with `role`, or none.
  std::optional<std::string> find_role_folder_conn(net::ImapClient& client, std::string_view role) const;
  // The answer whose first SEARCH line holds the UIDs that match the search text (sender or
  // subject), or those of the whole folder without one: the first search is already queued
  // under the tag `queued`; a text search the server refuses falls back to the whole folder.
  net::ImapResponse search_uids(net::ImapClient& client, const std::string& text, const std::string& queued) const;
  // The rows of `page` in its order. With `then_logout`, LOGOUT is written once both answers
  // are read, and the rows are finished while the server closes the session.
  // A row whose snippet could not be fetched with the others (the server failed the fetch of
  // its section) is named in `pending`, when given.
  std::vector<MailMessageSummary> fetch_summaries(net::ImapClient& client, const std::string& folder,
                                                  const std::vector<std::string>& page, bool then_logout,
                                                  std::vector<PendingSnippet>* pending = nullptr) const;

  // A message of the selected folder read from its structure, as get_message reads one too large
  // to fetch whole: the header block, each part's MIME header, the bodies of its text parts in
  // order while they fit in 4 MiB together (a text part that does not is listed as an attachment,
  // and body_truncated is set) and its attachments' decoded sizes (BINARY.SIZE where the server
  // announces BINARY, else reckoned from the size the structure gives: base64 less its padding,
  // quoted-printable under 1 MiB decoded).
  MailMessageDetail read_by_parts(net::ImapClient& client, const std::string& folder, const std::string& uid) const;

  // True when `folder` holds a message whose Message-ID header contains `message_id`; false also
  // when that cannot be told. Leaves the folder selected read-only.
  bool already_in_folder(net::ImapClient& client, const std::string& folder, const std::string& message_id) const;
  // Moves the messages out of the selected folder into `dest`.
  void move_uids(net::ImapClient& client, const std::vector<std::string>& uids, const std::string& dest) const;
  // Marks the messages \Deleted in the selected folder and expunges them.
  void expunge_uids(net::ImapClient& client, const std::vector<std::string>& uids) const;

  // Runs `operation` on one logged-in connection and logs out whatever happens.
  void with_session(const std::function<void(net::ImapClient&)>& operation) const;

 private:
  void store_flags(const std::string& folder, const std::vector<std::string>& uids, std::string_view flag, bool add);
  std::string password() const;
  std::unique_ptr<net::ImapClient> open() const;
  // The rows of `page` from the header answers read: snippets fetched on `client`; a uid of
  // `unreadable` gets a row of its uid alone, one with no answer none.
  std::vector<MailMessageSummary> finish_rows(net::ImapClient& client, const std::string& folder,
                                              const std::vector<std::string>& page,
                                              const std::vector<core::mail_client::FetchedMessage>& answers,
                                              const std::set<std::string>& unreadable, bool then_logout,
                                              std::vector<PendingSnippet>* pending) const;
  std::vector<MailMessageSummary> fetch_summaries_one_by_one(const std::string& folder,
                                                             const std::vector<std::string>& page,
                                                             std::vector<PendingSnippet>* pending) const;
  // The snippets of `pending` fetched a row at a time in new sessions (a bounded number); a row
  // whose own fetch fails keeps an empty snippet.
  void fill_snippets_one_by_one(const std::string& folder, std::vector<MailMessageSummary>& rows,
                                const std::vector<PendingSnippet>& pending) const;
  // An attachment from its FETCH answer: the body decoded here, or (`decoded`) its BINARY item.
  AttachmentContent attachment_from(net::ImapResponse& r, const std::string& uid, const std::string& part_id,
                                    bool decoded) const;
  // The decoded sizes of `parts` that can be told, by section.
  std::map<std::string, std::int64_t> decoded_sizes(net::ImapClient& client, const std::string& uid,
                                                    const std::vector<const core::mail_client::StructureLeaf*>& parts,
                                                    const std::map<std::string, std::string>& mime) const;

  models::SenderAccount account_;
  ImapDriverOptions options_;
};

// The IMAP quoted string of a mailbox name; core::ValueError for a CR, LF or NUL in it.
std::string quote_mailbox(std::string_view name);

}  // namespace vokmar::mail_client
