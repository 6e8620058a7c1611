#pragma once
// The mail client's service between the mail routes and the two mailbox drivers: the driver of a
// mailbox by its provider, the hand-over of every driver call to the mail pool, the 30-second cache
// of folder lists and message pages, the four reads, the bulk actions and the prospect match of
// the senders.
//
// Every driver call runs on the IMAP pool (never on the request pool nor the event loop), in the
// mailbox's own lane, so a hung mail server cannot starve database and request work nor other
// mailboxes' calls; its errors reach the caller as they
// were raised (MailActionUnsupported, core::ValueError, the keystore's errors, the IMAP client's
// network and protocol errors, the Gmail client's errors).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/mail_client/dto.h"
#include "vokmar/mail_client/mail_cache.h"
#include "vokmar/mail_client/mail_driver.h"
#include "vokmar/models/users.h"
#include "vokmar/net/imap_pool.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::mail_client {

using core::mail_client::DetailDTO;
using core::mail_client::SummaryDTO;

// How a driver is made for a mailbox of each provider; an empty member makes the real one
// (ImapDriver with the keystore and the shipped trust, the sending service's Gmail driver).
struct DriverBuilders {
  std::function<std::unique_ptr<MailDriver>(const models::SenderAccount&)> imap;
  std::function<std::unique_ptr<MailDriver>(const models::SenderAccount&)> gmail;
};
// Replaces the builders of the process (tests); a default-made value restores the real ones.
void set_driver_builders(DriverBuilders builders);

// A new driver for the mailbox: provider "smtp" gives the IMAP driver, "gmail" the Gmail driver,
// the provider lower-cased and stripped of white space first. core::ValueError "Provider
// sconosciuto: '<provider>'. Supportati: smtp, gmail." for any other. Makes no connection.
std::unique_ptr<MailDriver> get_driver(const models::SenderAccount& account);

namespace detail {
// A call without a result as one with a result, for the pool's hand-over.
template <class F>
struct Done {
  F fn;
  bool operator()() {
    fn();
    return true;
  }
};
}  // namespace detail

// The pool lane of the mail client's calls for a mailbox.
std::string mailbox_lane(const models::SenderAccount& account);

// Runs `f` on the mail pool in the mailbox's lane and hands back its result or its error unchanged.
//
// The callables handed to co_await are named objects, never temporaries of the co_await
// expression: g++ 12 may destroy such a temporary twice.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_driver(const models::SenderAccount& account, F f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    detail::Done<F> job{std::move(f)};
    co_await net::run_on_imap_pool(mailbox_lane(account), std::move(job));
  } else {
    co_return co_await net::run_on_imap_pool(mailbox_lane(account), std::move(f));
  }
}

// Drops every cached folder list and page of the mailbox: its next list read asks the server.
void invalidate_account(const std::string& account_id);
void clear_cache();
// The monotonic source of the cache's ages (tests move it forward); empty: steady_clock.
void set_cache_clock(std::function<MonotonicClock::time_point()> now);

// The mailbox's folders, from the cache while fresh.
boost::asio::awaitable<FolderList> list_folders(models::SenderAccount account);
// One page of a folder, newest first, and the folder's total, from the cache while fresh; the
// arguments go to the driver unchanged.
boost::asio::awaitable<SharedPage> list_messages(models::SenderAccount account, std::string folder, int limit = 50,
                                                 int offset = 0, std::string query = "");
// One whole message; never cached.
boost::asio::awaitable<MailMessageDetail> get_message(models::SenderAccount account, std::string folder,
                                                      std::string uid);
// One attachment's content, name and type; never cached.
boost::asio::awaitable<AttachmentContent> get_attachment(models::SenderAccount account, std::string folder,
                                                         std::string uid, std::string part_id);

// The names of the bulk actions.
inline constexpr std::array<std::string_view, 7> ACTION_OPS = {"read",   "unread",  "flag", "unflag",
                                                               "delete", "archive", "move"};

// One bulk action on messages of one folder, as one driver call with the whole selection. The
// driver is made first (an unknown provider wins over an unknown action); the action name must
// match exactly. core::ValueError "Azione sconosciuta: '<op>'" and, for "move" without a target,
// "Cartella di destinazione mancante per lo spostamento". Only after the driver call succeeded:
// the mailbox's cache is dropped and `mail.action.done` is logged.
boost::asio::awaitable<void> perform_action(models::SenderAccount account, std::string op, std::string folder,
                                            std::vector<std::string> uids,
                                            std::optional<std::string> dest_folder = std::nullopt);

// The records of a page with their senders matched to the address book (see sender_match.h),
// read on the worker pool.
boost::asio::awaitable<std::vector<SummaryDTO>> match_prospects(std::vector<MailMessageSummary> summaries);
// The same for a page as read (or cached): its summaries are not copied on the caller's thread.
boost::asio::awaitable<std::vector<SummaryDTO>> match_prospects(SharedPage page);

}  // namespace vokmar::mail_client
