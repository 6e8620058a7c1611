/*
 * Serves the mail client's reads and bulk actions by making a driver for the mailbox and running
 * its blocking call on the mail pool through run_driver. The two list reads ask the shared cache
 * first and store what the driver returned; messages and attachments are read from the driver each
 * time. A bulk action turns its name into one driver call and drops the mailbox's cached lists
 * once that call has succeeded. The driver builders are process-wide and guarded by a mutex.
 * Sender matching goes to the general worker pool instead.
 */
#include "vokmar/mail_client/mail_service.h"

#include <algorithm>
#include <mutex>

#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/mail_client/imap_driver.h"
#include "vokmar/mail_client/sender_match.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/mail_client/gmail_driver_factory.h"

namespace vokmar::mail_client {

namespace {

using Builder = std::function<std::unique_ptr<MailDriver>(const models::SenderAccount&)>;

std::mutex builders_mu;
// The object is never destroyed, so a call still running while the process exits finds it alive.
// Hold builders_mu while using the reference.
DriverBuilders& builders() {
  static DriverBuilders* b = new DriverBuilders();
  return *b;
}

// Returns a copy taken under the lock, so the builder itself runs unlocked: it may be slow, and
// replacing the builders meanwhile does not destroy the callable in use.
Builder builder_of(Builder DriverBuilders::*member) {
  std::lock_guard lock(builders_mu);
  return builders().*member;
}

}  // namespace

void set_driver_builders(DriverBuilders next) {
  std::lock_guard lock(builders_mu);
  builders() = std::move(next);
}

std::unique_ptr<MailDriver> get_driver(const models::SenderAccount& account) {
  // The error below quotes the normalised name: " IMAP " is reported as 'imap'.
  const std::string lowered = core::text::lower(account.provider);
  const std::string provider(core::text::strip(lowered));
  if (provider == "smtp") {
    if (auto build = builder_of(&DriverBuilders::imap)) return build(account);
    return std::make_unique<ImapDriver>(account);
  }
  if (provider == "gmail") {
    if (auto build = builder_of(&DriverBuilders::gmail)) return build(account);
    return make_gmail_driver(account);
  }
  throw core::ValueError("Provider sconosciuto: '" + provider + "'. Supportati: smtp, gmail.");
}

std::string mailbox_lane(const models::SenderAccount& account) { return "mail:" + account.id; }

void invalidate_account(const std::string& account_id) { mail_cache().invalidate_account(account_id); }

void clear_cache() { mail_cache().clear(); }

void set_cache_clock(std::function<MonotonicClock::time_point()> now) { mail_cache().set_clock(std::move(now)); }

// The account is taken by value so that it lives in the coroutine's frame; run_driver holds only a
// reference to it across the wait.
boost::asio::awaitable<FolderList> list_folders(models::SenderAccount account) {
  // Checked before a driver is made, so a fresh entry answers even when the provider is unknown. A
  // null pointer is a miss; an empty folder list is still a hit.
  if (FolderList hit = mail_cache().get_folders(account.id)) co_return hit;
  // The job shares ownership of the driver, which therefore lives as long as the job that calls
  // it.
  std::shared_ptr<MailDriver> driver = get_driver(account);
  auto job = [driver]() -> FolderList {
    return std::make_shared<const std::vector<MailFolder>>(driver->list_folders());
  };
  FolderList folders = co_await run_driver(account, std::move(job));
  mail_cache().put_folders(account.id, folders);
  co_return folders;
}

boost::asio::awaitable<SharedPage> list_messages(models::SenderAccount account, std::string folder, int limit,
                                                 int offset, std::string query) {
  PageArgs args{std::move(folder), limit, offset, std::move(query)};
  if (SharedPage hit = mail_cache().get_page(account.id, args)) co_return hit;
  std::shared_ptr<MailDriver> driver = get_driver(account);
  // The job gets a copy of args because the original is still needed as the cache key after the
  // wait.
  auto job = [driver, args]() -> SharedPage {
    return std::make_shared<const MessagePage>(driver->list_messages(args.folder, args.limit, args.offset, args.query));
  };
  SharedPage page = co_await run_driver(account, std::move(job));
  mail_cache().put_page(account.id, std::move(args), page);
  co_return page;
}

boost::asio::awaitable<MailMessageDetail> get_message(models::SenderAccount account, std::string folder,
                                                      std::string uid) {
  std::shared_ptr<MailDriver> driver = get_driver(account);
  auto job = [driver, folder = std::move(folder), uid = std::move(uid)] { return driver->get_message(folder, uid); };
  co_return co_await run_driver(account, std::move(job));
}

boost::asio::awaitable<AttachmentContent> get_attachment(models::SenderAccount account, std::string folder,
                                                         std::string uid, std::string part_id) {
  std::shared_ptr<MailDriver> driver = get_driver(account);
  auto job = [driver, folder = std::move(folder), uid = std::move(uid), part_id = std::move(part_id)] {
    return driver->get_attachment(folder, uid, part_id);
  };
  co_return co_await run_driver(account, std::move(job));
}

boost::asio::awaitable<void> perform_action(models::SenderAccount account, std::string op, std::string folder,
                                            std::vector<std::string> uids, std::optional<std::string> dest_folder) {
  std::shared_ptr<MailDriver> driver = get_driver(account);
  // One type for the different lambdas. They copy folder and uids, which the log line still needs
  // after the call.
  std::function<void()> call;
  if (op == "read" || op == "unread") {
    call = [driver, folder, uids, read = op == "read"] { driver->mark_read(folder, uids, read); };
  } else if (op == "flag" || op == "unflag") {
    call = [driver, folder, uids, flagged = op == "flag"] { driver->set_flag(folder, uids, flagged); };
  } else if (op == "delete") {
    call = [driver, folder, uids] { driver->delete_messages(folder, uids); };
  } else if (op == "archive") {
    call = [driver, folder, uids] { driver->archive(folder, uids); };
  } else if (op == "move") {
    if (!dest_folder || dest_folder->empty())
      throw core::ValueError("Cartella di destinazione mancante per lo spostamento");
    call = [driver, folder, uids, dest = *dest_folder] { driver->move(folder, uids, dest); };
  } else {
    throw core::ValueError("Azione sconosciuta: '" + op + "'");
  }
  co_await run_driver(account, std::move(call));
  // Dropped after the call and not before it: a list read finishing during the action could
  // otherwise leave the old state cached.
  invalidate_account(account.id);
  core::log::info("mail.action.done", {{"account_id", account.id},
                                       {"op", op},
                                       {"folder", folder},
                                       {"uid_count", static_cast<std::int64_t>(uids.size())}});
}

boost::asio::awaitable<std::vector<SummaryDTO>> match_prospects(std::vector<MailMessageSummary> summaries) {
  auto job = [summaries = std::move(summaries)] { return match_prospects_blocking(summaries); };
  co_return co_await runtime::run_blocking(std::move(job));
}

// The page must not be null. The job's share keeps it alive even if the cache drops it during the
// match.
boost::asio::awaitable<std::vector<SummaryDTO>> match_prospects(SharedPage page) {
  auto job = [page = std::move(page)] { return match_prospects_blocking(page->messages); };
  co_return co_await runtime::run_blocking(std::move(job));
}

}  // namespace vokmar::mail_client
