/*
 * Resolves the mailbox a caller may use, insists on required query values and works out what a
 * mailbox can do.
 */
#include "vokmar/mail_client/route_support.h"

#include <optional>

#include <boost/json.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/core/text/text.h"
#include "vokmar/http/http_error.h"
#include "vokmar/mail_client/routes.h"
#include "vokmar/mailboxes/service.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::mail_client {

namespace json = boost::json;
using models::SenderAccount;

boost::asio::awaitable<SenderAccount> account_or_404(http::RequestContext& ctx, std::string account_id) {
  // ctx is captured by reference, so the request must outlive the await below.
  auto resolve = [&ctx, account_id]() -> SenderAccount {
    std::optional<SenderAccount> account = mailboxes::get_sender_account(account_id);
    if (!account) throw http::NotFound(MSG_ACCOUNT_NOT_FOUND);
    const std::optional<std::string> scope = access::member_scope_user_id(ctx);
    // Without a scope any existing mailbox passes. With scope "u1", a mailbox owned by "u2" is
    // answered as missing.
    if (scope && *scope != account->owner_user_id.get()) throw http::NotFound(MSG_ACCOUNT_NOT_FOUND);
    return std::move(*account);
  };
  co_return co_await runtime::run_blocking(std::move(resolve));
}

std::string required_query(const http::RequestContext& ctx, const char* name) {
  std::optional<std::string> v = ctx.query(name);
  // Only an absent value fails; an empty string is returned as it is.
  if (!v) throw http::RequestValidationError({{"missing", json::array{"query", name}, "Field required", nullptr}});
  return std::move(*v);
}

bool is_gmail_account(const SenderAccount& account) {
  return core::text::strip(core::text::lower(account.provider)) == "gmail";
}

std::pair<bool, bool> capabilities(const SenderAccount& account) {
  // Gmail is decided first, so its imap_host is not looked at. Elsewhere an unset or empty host
  // gives (false, false).
  if (is_gmail_account(account)) return {true, false};
  const bool has_imap = account.imap_host && !account.imap_host->empty();
  return {has_imap, has_imap};
}

}  // namespace vokmar::mail_client
