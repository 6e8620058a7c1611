/*
 * Answers three mail routes: opening one message, downloading one attachment and running a bulk
 * action on selected messages. Each handler resolves the mailbox with account_or_404 and then
 * tests for a history folder, which only the message route can serve; the other two refuse it.
 * Calls to the mail service share one shape: an HttpError passes through untouched, while any
 * other failure is kept as an exception_ptr and turned into an HTTP error after the handlers.
 * Database reads and HTML cleaning run on the worker pool, in lambdas that own the data they
 * capture.
 */
#include "vokmar/mail_client/message_routes.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/beast/http/field.hpp>
#include <boost/json.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail/received_html.h"
#include "vokmar/core/mail_client/download_name.h"
#include "vokmar/http/http_error.h"
#include "vokmar/mail_client/history_folders.h"
#include "vokmar/mail_client/mail_service.h"
#include "vokmar/mail_client/route_support.h"
#include "vokmar/mail_client/routes.h"
#include "vokmar/mail_client/sender_match.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::mail_client {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using core::mail_client::DetailDTO;
using http::RequestContext;
using models::SenderAccount;

// Both record builders, detail_dto and shown_detail, pass their body through here, so mailbox and
// history messages get the same cleaning. An empty body skips the cleaner.
std::string shown_html(const std::string& html) {
  if (html.empty()) return html;
  return core::mail::sanitize_received_html(html);
}

// The answer of a failed bulk action: the mailbox's refusal 409 (a Gmail mailbox's with the
// re-authorisation text), a value error 400 with its own text, any other failure the provider's
// 502.
[[noreturn]] void throw_action_failure(const std::exception_ptr& failure, const SenderAccount& account,
                                       const std::string& account_id, const std::string& op) {
  try {
    // Rethrowing lets the handlers below sort the stored failure by its type; the pointer must not
    // be null, and the one caller tests it first.
    std::rethrow_exception(failure);
  } catch (const MailActionUnsupported& e) {
    throw http::Conflict(is_gmail_account(account) ? std::string(MSG_ACTION_UNSUPPORTED) : std::string(e.what()));
  } catch (const core::ValueError& e) {
    throw http::BadRequest(e.what());
  } catch (...) {
  }
  // Reached only through the empty catch-all, since the two typed handlers leave by throwing.
  throw provider_error(failure, account_id, "action:" + op);
}

asio::awaitable<json::value> get_message_route(RequestContext& ctx) {
  // Query values are checked before the mailbox lookup, so a request without folder or uid gets
  // the validation answer even when the account does not exist.
  std::string folder = required_query(ctx, "folder");
  std::string uid = required_query(ctx, "uid");
  std::string account_id = ctx.path_param("account_id");
  SenderAccount account = co_await account_or_404(ctx, account_id);

  // Every path through this branch returns or throws, so it can move account and uid away although
  // the code below uses them too.
  if (is_vokmar_folder(folder)) {
    // The database is the source: no driver, no match (the row carries its prospect).
    auto read = [account = std::move(account), sent = folder == VOKMAR_FOLDER_SENT,
                 uid = std::move(uid)]() -> std::optional<json::object> {
      // Any history folder other than VOKMAR_FOLDER_SENT is read as replies.
      std::optional<DetailDTO> detail = sent ? get_sent_detail(account, uid) : get_replies_detail(account, uid);
      if (!detail) return std::nullopt;
      return shown_detail(std::move(*detail)).json();
    };
    std::optional<json::object> found = co_await runtime::run_blocking(std::move(read));
    if (!found) throw http::NotFound(MSG_VOKMAR_MESSAGE_NOT_FOUND);
    co_return std::move(*found);
  }

  std::optional<MailMessageDetail> message;
  std::exception_ptr failure;
  try {
    message = co_await get_message(account, std::move(folder), std::move(uid));
  } catch (const http::HttpError&) {
    // An HttpError already carries its own status; without this handler the catch-all would turn
    // it into the provider's 502.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // A null failure means the assignment to message completed, so message may be dereferenced from
  // here on.
  if (failure) throw provider_error(failure, account_id, "message");
  // The match and the cleaning are not the provider's: their failures are not translated.
  auto build = [message = std::move(*message)]() -> json::object { return detail_dto(message).json(); };
  co_return co_await runtime::run_blocking(std::move(build));
}

asio::awaitable<http::Response> download_attachment_route(RequestContext& ctx) {
  std::string folder = required_query(ctx, "folder");
  std::string uid = required_query(ctx, "uid");
  std::string part_id = required_query(ctx, "part_id");
  std::string account_id = ctx.path_param("account_id");
  SenderAccount account = co_await account_or_404(ctx, account_id);
  // Refused only after the mailbox check, so a caller who may not use the account gets the 404
  // rather than this 400.
  if (is_vokmar_folder(folder)) throw http::BadRequest(MSG_VOKMAR_READ_ONLY);

  std::optional<AttachmentContent> attachment;
  std::exception_ptr failure;
  try {
    attachment = co_await get_attachment(account, std::move(folder), std::move(uid), std::move(part_id));
  } catch (const http::HttpError&) {
    throw;
  } catch (const AttachmentTooLarge& e) {
    // Has to stand before the catch-all, which would otherwise report an oversized attachment as a
    // provider failure.
    throw http::HttpError(413, std::string(e.what()));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw provider_error(failure, account_id, "attachment");
  co_return attachment_response(std::move(*attachment));
}

asio::awaitable<json::value> perform_actions_route(RequestContext& ctx, const MailActionsRequest& body) {
  std::string account_id = ctx.path_param("account_id");
  SenderAccount account = co_await account_or_404(ctx, account_id);
  // An absent and an empty dest_folder both count as no destination: with dest_folder "" this is
  // false, and the value is still passed to perform_action as it came.
  const bool into_history = body.dest_folder && !body.dest_folder->empty() && is_vokmar_folder(*body.dest_folder);
  if (is_vokmar_folder(body.folder) || into_history) throw http::BadRequest(MSG_VOKMAR_READ_ONLY);
  if (std::find(ACTION_OPS.begin(), ACTION_OPS.end(), body.op) == ACTION_OPS.end())
    throw http::BadRequest("Azione sconosciuta: '" + body.op + "'");
  // The checks stop at the first fault: a body with both an unknown op and no uids is answered for
  // the op.
  if (body.uids.empty()) throw http::BadRequest(MSG_NO_MESSAGE_SELECTED);

  std::exception_ptr failure;
  try {
    co_await perform_action(account, body.op, body.folder, body.uids, body.dest_folder);
  } catch (const http::HttpError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Does not return when called, so the ok answer is reached only if perform_action finished
  // without an exception.
  if (failure) throw_action_failure(failure, account, account_id, body.op);
  co_return json::object{{"ok", true}};
}

}  // namespace

DetailDTO detail_dto(const MailMessageDetail& detail) {
  // One summary goes in and at(0) takes its match; an empty result would raise std::out_of_range
  // instead of reading past the end.
  std::vector<core::mail_client::SummaryDTO> matched = match_prospects_blocking({detail.summary});
  DetailDTO out = core::mail_client::detail_dto(detail, std::move(matched.at(0)));
  out.body_html = shown_html(out.body_html);
  return out;
}

// Takes the record by value, so the caller can move it in and the cleaned body replaces the old
// one in place. No address-book match is made here.
DetailDTO shown_detail(DetailDTO detail) {
  detail.body_html = shown_html(detail.body_html);
  return detail;
}

http::Response attachment_response(AttachmentContent attachment) {
  const std::string type = core::mail_client::served_media_type(attachment.mime_type);
  const std::string disposition =
      core::mail_client::content_disposition(core::mail_client::sanitize_filename(attachment.filename));
  // The content type comes from served_media_type, not straight from the attachment's own
  // mime_type, and the file name is likewise sanitised before it enters a header.
  http::Response r = http::Response::text(std::move(attachment.content), type);
  r.headers.set(boost::beast::http::field::content_disposition, disposition);
  r.headers.set("X-Content-Type-Options", "nosniff");
  return r;
}

void add_message_routes(http::Router& r) {
  r.get("/{account_id}/message", get_message_route).name = "get_message";
  r.get("/{account_id}/attachment", download_attachment_route).name = "download_attachment";
  r.post("/{account_id}/actions", perform_actions_route).name = "perform_actions";
}

}  // namespace vokmar::mail_client
