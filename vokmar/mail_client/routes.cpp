/*
 * Serves the mailbox list, the folder list and the message pages, and builds the router that also
 * takes in the message and send routes. Folder and page requests pass account_or_404 and then ask
 * the mail service, except that pages of the history folders are read from the database on the
 * worker pool. Pages from the service are matched to prospects before they become JSON. Failures
 * of the service end in provider_error, which logs them and supplies the 502; the message routes
 * use it as well.
 */
#include "vokmar/mail_client/routes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/http/json_body.h"
#include "vokmar/http/query_bool.h"
#include "vokmar/mail_client/history_folders.h"
#include "vokmar/mail_client/mail_service.h"
#include "vokmar/mail_client/message_routes.h"
#include "vokmar/mail_client/route_support.h"
#include "vokmar/mail_client/send_route.h"
#include "vokmar/mailboxes/service.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::mail_client {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using http::RequestContext;
using models::SenderAccount;

// Inclusive: a limit of 200 is accepted and 201 is refused.
constexpr std::int64_t PAGE_LIMIT_MAX = 200;

// A query integer with its bounds, refused with the validation answer otherwise.
std::int64_t bounded_query_int(const RequestContext& ctx, const char* name, std::int64_t fallback, std::int64_t lo,
                               std::optional<std::int64_t> hi) {
  const std::optional<std::string> raw = ctx.query(name);
  // The fallback is returned without a bounds check, so callers must pass one that lies within lo
  // and hi.
  if (!raw) return fallback;
  const json::array loc{"query", name};
  const std::optional<std::int64_t> value = core::text::parse_py_int_in_range(*raw);
  // Text that yields no value is answered as a parse error before the bounds are considered.
  if (!value)
    throw http::RequestValidationError(
        {{"int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", json::string(*raw)}});
  // For limit, where lo is 1, "0" parses and is refused here.
  if (*value < lo)
    throw http::RequestValidationError(
        {{"greater_than_equal", loc, "Input should be greater than or equal to " + std::to_string(lo), json::string(*raw)}});
  // An empty hi leaves the range open upwards, as for offset, which list_messages_route clamps
  // later for the service.
  if (hi && *value > *hi)
    throw http::RequestValidationError(
        {{"less_than_equal", loc, "Input should be less than or equal to " + std::to_string(*hi), json::string(*raw)}});
  return *value;
}

json::object account_json(const SenderAccount& account) {
  // The binding relies on the order of the pair: reading first, actions second.
  const auto [can_read, can_actions] = capabilities(account);
  return json::object{{"id", account.id},
                      {"email", account.mailbox_email.get()},
                      {"display_name", account.display_name.get()},
                      {"provider", account.provider},
                      {"can_read", can_read},
                      {"can_actions", can_actions}};
}

json::object folder_json(const core::mail_client::MailFolder& f) {
  return json::object{{"id", f.id}, {"name", f.name}, {"role", f.role}, {"total", f.total}, {"unread", f.unread}};
}

// total is passed in rather than counted, because items hold just one page.
json::object page_json(const std::vector<core::mail_client::SummaryDTO>& items, std::int64_t total) {
  json::array list;
  list.reserve(items.size());
  for (const auto& item : items) list.push_back(item.json());
  return json::object{{"items", std::move(list)}, {"total", total}};
}

json::array list_mail_accounts(RequestContext& ctx) {
  // The scope goes into the query itself, so the loop below does no filtering of its own.
  const std::optional<std::string> scope = access::member_scope_user_id(ctx);
  json::array out;
  for (const SenderAccount& account : mailboxes::list_sender_accounts(scope)) out.push_back(account_json(account));
  return out;
}

asio::awaitable<json::value> list_folders_route(RequestContext& ctx) {
  const bool fresh = http::query_bool(ctx, "fresh", false);
  std::string account_id = ctx.path_param("account_id");
  SenderAccount account = co_await account_or_404(ctx, account_id);
  FolderList folders;
  std::exception_ptr failure;
  try {
    // Must come before list_folders, or the request could be answered from what was cached
    // earlier. It sits inside the try, so a failure here is also reported as the provider's.
    if (fresh) invalidate_account(account.id);
    folders = co_await list_folders(account);
  } catch (const http::HttpError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // folders is dereferenced below, so a failure has to leave the route first.
  if (failure) throw provider_error(failure, account_id, "folders");
  json::array out;
  out.reserve(folders->size());
  for (const auto& f : *folders) out.push_back(folder_json(f));
  co_return out;
}

asio::awaitable<json::value> list_messages_route(RequestContext& ctx) {
  std::string folder = required_query(ctx, "folder");
  // With neither limit nor offset given, the request gets the first 50 messages. Both are
  // validated before the mailbox is looked up.
  const std::int64_t limit = bounded_query_int(ctx, "limit", 50, 1, PAGE_LIMIT_MAX);
  const std::int64_t offset = bounded_query_int(ctx, "offset", 0, 0, std::nullopt);
  // A missing q and an empty one are treated alike from here on.
  std::string q = ctx.query("q").value_or("");
  const bool fresh = http::query_bool(ctx, "fresh", false);
  std::string account_id = ctx.path_param("account_id");
  SenderAccount account = co_await account_or_404(ctx, account_id);

  // This branch ends in its own co_return, so account and q can be moved into the lambda without
  // affecting the mailbox path below.
  if (is_vokmar_folder(folder)) {
    // The database is the source: no driver, no cache, no match; a failure is not the provider's.
    auto read = [account = std::move(account), sent = folder == VOKMAR_FOLDER_SENT, limit, offset,
                 q = std::move(q)]() -> json::object {
      // The page is a pair, the summaries first and the total second.
      HistoryPage page = sent ? list_sent(account, limit, offset, q) : list_replies(account, limit, offset, q);
      return page_json(page.first, page.second);
    };
    co_return co_await runtime::run_blocking(std::move(read));
  }

  SharedPage page;
  std::exception_ptr failure;
  try {
    if (fresh) invalidate_account(account.id);
    // The service counts in int: an offset beyond its range is beyond every folder all the same.
    const int driver_offset = static_cast<int>(std::min<std::int64_t>(offset, std::numeric_limits<int>::max()));
    // The limit is at most 200 by now, so its cast loses nothing. With a 32-bit int, an offset of
    // 3000000000 arrives as 2147483647 instead of wrapping to a negative number.
    page = co_await list_messages(account, std::move(folder), static_cast<int>(limit), driver_offset, std::move(q));
  } catch (const http::HttpError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw provider_error(failure, account_id, "messages");
  // Read before the next line moves page away; afterwards page may no longer point to anything.
  const std::int64_t total = page->total;
  // Stands outside the try on purpose of the error answer: a failed match is not logged or
  // reported as a provider failure.
  std::vector<core::mail_client::SummaryDTO> items = co_await match_prospects(std::move(page));
  co_return page_json(items, total);
}

}  // namespace

// Logs and returns the error without throwing it, so callers write the throw themselves. The log
// gets the exception's type name and the client a fixed message; the exception's own text goes to
// neither.
http::HttpError provider_error(const std::exception_ptr& error, const std::string& account_id,
                               const std::string& operation) {
  core::log::warning("mail.api.provider_error", {{"account_id", core::log::user_text(account_id)},
                                                 {"operation", operation},
                                                 {"error_type", core::exception_type_name(error)}});
  return http::BadGateway(MSG_PROVIDER_ERROR);
}

http::Router router() {
  http::Router r;
  // A single segment, so it does not compete with the two-segment patterns below that begin with
  // an account id.
  r.get("/accounts", list_mail_accounts).name = "list_mail_accounts";
  r.get("/{account_id}/folders", list_folders_route).name = "list_folders";
  r.get("/{account_id}/messages", list_messages_route).name = "list_messages";
  add_message_routes(r);
  add_send_route(r);
  return r;
}

}  // namespace vokmar::mail_client
