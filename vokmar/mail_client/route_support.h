#pragma once
// What every mail route shares: the mailbox the caller may use, the required query values, and
// what a mailbox can do.

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "vokmar/http/router.h"
#include "vokmar/models/users.h"

namespace vokmar::mail_client {

// The mailbox if the caller may use it: looked up first, then the caller's scope; a missing
// mailbox and another operator's answer the same 404 "Account non trovato". Runs on the worker
// pool.
boost::asio::awaitable<models::SenderAccount> account_or_404(http::RequestContext& ctx, std::string account_id);

// A query value the route cannot do without: its absence is the validation answer (422).
std::string required_query(const http::RequestContext& ctx, const char* name);

// True for a mailbox of the Gmail provider (lower-cased, white space stripped).
bool is_gmail_account(const models::SenderAccount& account);

// (can_read, can_actions): a Gmail mailbox reads but cannot act (read-only authorisation);
// any other needs an IMAP host for both, a host of blanks counting as set.
std::pair<bool, bool> capabilities(const models::SenderAccount& account);

}  // namespace vokmar::mail_client
