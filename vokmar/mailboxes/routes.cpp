#include "vokmar/mailboxes/routes.h"

#include <exception>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/core/log/log.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/mailboxes/service.h"
#include "vokmar/mailboxes/test_rate_limit.h"
#include "vokmar/mailboxes/view.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/sending/transport_factory.h"

namespace vokmar::mailboxes {

namespace json = boost::json;
using http::HttpError;
using http::RequestContext;

namespace {

[[noreturn]] void not_found() { throw http::NotFound(MAILBOX_NOT_FOUND_DETAIL); }

json::object answer(const std::optional<SenderAccount>& row) {
  if (!row) not_found();
  return mailbox_view(*row);
}

template <class T>
T read_body(const json::value& body) {
  try {
    return http::from_json<T>(body);
  } catch (const http::RequestValidationError& e) {
    throw without_passwords(e);
  }
}

// A port the connection layer could never use is a malformed body, not a stored mistake.
void check_smtp_port(const std::optional<std::int64_t>& port) {
  if (port && (*port < 1 || *port > 65535))
    http::invalid_field("smtp_port", "Input should be a port between 1 and 65535", *port);
}

// Runs a service call, turning its refusals into their answers.
template <class F>
auto answering(F&& work, bool creating, const std::string& address) {
  try {
    return work();
  } catch (const InvalidProviderError& e) {
    throw http::BadRequest(invalid_provider_detail(e.what()));
  } catch (const DuplicateMailboxError&) {
    throw http::Conflict(creating ? duplicate_on_create_detail(address) : DUPLICATE_ON_UPDATE_DETAIL);
  }
}

json::array list_sender_accounts_route(RequestContext& ctx) {
  std::optional<std::string> scope = access::member_scope_user_id(ctx);
  json::array out;
  for (const SenderAccount& row : list_sender_accounts(scope ? scope : ctx.query("owner_user_id")))
    out.push_back(mailbox_view(row));
  return out;
}

json::object get_sender_account_route(RequestContext& ctx) {
  std::optional<std::string> scope = access::member_scope_user_id(ctx);
  std::optional<SenderAccount> row = get_sender_account(ctx.path_param("account_id"));
  if (row && scope && *row->owner_user_id != *scope) row.reset();
  return answer(row);
}

http::Response create_sender_account_route(RequestContext& ctx, const json::value& raw) {
  const auto body = read_body<CreateSenderAccountRequest>(raw);
  check_smtp_port(body.smtp_port);
  std::optional<std::string> scope = access::member_scope_user_id(ctx);
  if (scope && body.owner_user_id != *scope) throw http::Forbidden(access::MANAGE_ROLE_DETAIL);
  NewMailbox m{.owner_user_id = body.owner_user_id,
               .mailbox_email = body.mailbox_email,
               .display_name = body.display_name,
               .provider = body.provider,
               .daily_cap_override = body.daily_cap_override,
               .smtp_host = body.smtp_host,
               .smtp_port = body.smtp_port,
               .smtp_use_tls = body.smtp_use_tls,
               .smtp_use_ssl = body.smtp_use_ssl,
               .smtp_username = body.smtp_username,
               .smtp_password = body.smtp_password,
               .imap_host = body.imap_host,
               .imap_port = body.imap_port};
  SenderAccount row = answering([&] { return register_mailbox(m); }, true, body.mailbox_email);
  return http::Response::json(mailbox_view(row), 201);
}

json::object update_sender_account_route(RequestContext& ctx, const json::value& raw) {
  const auto body = read_body<UpdateSenderAccountRequest>(raw);
  check_smtp_port(body.smtp_port);
  std::optional<std::string> scope = access::member_scope_user_id(ctx);
  MailboxChanges c{.mailbox_email = body.mailbox_email,
                   .display_name = body.display_name,
                   .provider = body.provider,
                   .daily_cap_override = body.daily_cap_override,
                   .smtp_host = body.smtp_host,
                   .smtp_port = body.smtp_port,
                   .smtp_use_tls = body.smtp_use_tls,
                   .smtp_use_ssl = body.smtp_use_ssl,
                   .smtp_username = body.smtp_username,
                   .smtp_password = body.smtp_password,
                   .imap_host = body.imap_host,
                   .imap_port = body.imap_port};
  return answer(answering([&] { return update_mailbox(ctx.path_param("account_id"), c, scope); }, false, ""));
}

http::Response delete_sender_account_route(RequestContext& ctx) {
  access::require_manage_role(ctx);
  if (!delete_mailbox(ctx.path_param("account_id"))) not_found();
  http::Response r;
  r.status = 204;
  return r;
}

json::object set_smtp_password_route(RequestContext& ctx, const json::value& raw) {
  const auto body = read_body<SmtpPasswordRequest>(raw);
  if (!is_new_password(body.smtp_password)) throw http::BadRequest(PASSWORD_MISSING_DETAIL);
  std::optional<std::string> scope = access::member_scope_user_id(ctx);
  return answer(set_mailbox_password(ctx.path_param("account_id"), body.smtp_password, scope));
}

core::log::Value log_text(const OptText& v) { return v ? core::log::Value(*v) : core::log::Value(nullptr); }

// Tests one mailbox's settings against its server and stores the outcome on the mailbox. A failed
// check is an answer 200 with `success` false, a locked keystore included (AUTH_FAILED).
boost::asio::awaitable<json::object> test_sender_account_connection(RequestContext& ctx) {
  const std::string account_id = ctx.path_param("account_id");
  // Recorded before anything else: a missing mailbox and a refused provider use up an attempt.
  const auto [allowed, retry_after] = _check_rate_limit(account_id);
  if (!allowed) throw http::TooManyRequests(rate_limit_detail(retry_after));

  // A member tests only his own mailboxes: another's is missing, and no server is contacted.
  auto load = [&ctx, &account_id]() -> std::optional<SenderAccount> {
    std::optional<std::string> scope = access::member_scope_user_id(ctx);
    std::optional<SenderAccount> row = get_sender_account(account_id);
    if (row && scope && *row->owner_user_id != *scope) row.reset();
    return row;
  };
  const std::optional<SenderAccount> row = co_await runtime::run_blocking(load);
  if (!row) not_found();

  std::unique_ptr<sending::BaseSender> transport;
  try {
    transport = sending::get_sender_for_account(*row, false);
  } catch (const sending::UnknownProviderError& e) {
    std::throw_with_nested(http::BadRequest(e.what()));
  }
  const sending::TestConnectionResult result = co_await transport->test_connection();

  auto store = [&account_id, &result] {
    (void)record_test_outcome(account_id, result.success, result.error_code, result.error_message);
  };
  co_await runtime::run_blocking(store);
  core::log::info("sender_account.test_connection",
                  {{"account_id", account_id},
                   {"provider", row->provider},
                   {"success", result.success},
                   {"error_code", log_text(result.error_code)},
                   {"latency_ms", result.latency_ms ? core::log::Value(*result.latency_ms) : core::log::Value(nullptr)}});

  json::array capabilities;
  for (const std::string& c : result.server_capabilities) capabilities.emplace_back(c);
  co_return json::object{
      {"success", result.success},
      {"latency_ms", result.latency_ms ? json::value(*result.latency_ms) : json::value(nullptr)},
      {"server_capabilities", std::move(capabilities)},
      {"error_code", result.error_code ? json::value(*result.error_code) : json::value(nullptr)},
      {"error_message", result.error_message ? json::value(*result.error_message) : json::value(nullptr)}};
}

void hide_password_in(json::value& input) {
  if (json::object* o = input.if_object())
    if (json::value* p = o->if_contains("smtp_password"); p && p->is_string()) *p = json::string(MASK);
}

}  // namespace

std::string invalid_provider_detail(std::string_view provider) {
  std::string allowed;
  for (std::string_view p : models::PROVIDERS) allowed += (allowed.empty() ? "'" : ", '") + std::string(p) + "'";
  return "Provider non valido: '" + std::string(provider) + "'. Valori ammessi: [" + allowed + "]";
}

std::string duplicate_on_create_detail(std::string_view address) {
  return "Esiste già una mailbox registrata con '" + std::string(address) +
         "'. Ogni indirizzo può essere registrato una sola volta.";
}

http::RequestValidationError without_passwords(const http::RequestValidationError& error) {
  std::vector<http::ValidationIssue> issues = error.issues();
  for (http::ValidationIssue& issue : issues) hide_password_in(issue.input);
  return http::RequestValidationError(std::move(issues));
}

void add_routes(http::Router& r) {
  r.get("/sender-accounts/", list_sender_accounts_route).name = "list_sender_accounts";
  r.get("/sender-accounts/{account_id}", get_sender_account_route).name = "get_sender_account";
  http::Route& create = r.post("/sender-accounts/", create_sender_account_route);
  create.name = "create_sender_account";
  create.body_schema = [] { return http::body_detail::schema_of<CreateSenderAccountRequest>(); };
  r.put("/sender-accounts/{account_id}", update_sender_account_route).name = "update_sender_account";
  r.del("/sender-accounts/{account_id}", delete_sender_account_route).name = "delete_sender_account";
  r.post("/sender-accounts/{account_id}/smtp-password", set_smtp_password_route).name = "set_smtp_password";
  r.post("/sender-accounts/{account_id}/test-connection", test_sender_account_connection).name =
      "test_sender_account_connection";
}

}  // namespace vokmar::mailboxes
