/*
 * Serves the operator records over HTTP: handlers work out what the caller may reach, call the
 * operators service and turn its result into JSON. Missing records, duplicates and refusals leave
 * as thrown HTTP errors. The reads and the update check the scope before they touch a record, so
 * an id out of reach gets the same 404 as one that does not exist.
 */
#include "vokmar/users/routes.h"

#include <boost/json.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/core/time.h"
#include "vokmar/http/http_error.h"
#include "vokmar/mailboxes/routes.h"
#include "vokmar/operators/mailbox_readiness.h"
#include "vokmar/operators/service.h"

namespace vokmar::users {

namespace json = boost::json;
using http::RequestContext;
using models::User;

namespace {

template <class T>
json::value or_null(const std::optional<T>& v) {
  // An absent value is sent as an explicit null, so its key is still in the answer.
  return v ? json::value(*v) : json::value(nullptr);
}

// Being [[noreturn]], it lets callers dereference an optional right after the check that calls it.
[[noreturn]] void not_found() { throw http::NotFound(USER_NOT_FOUND_DETAIL); }

// A member reaches only his own record; everybody else every record.
bool reachable(const std::optional<std::string>& scope, const std::string& user_id) {
  return !scope || *scope == user_id;
}

json::array list_users_route(RequestContext& ctx) {
  std::optional<std::string> scope = access::member_scope_user_id(ctx);
  json::array out;
  // The scope is tested before user_view, so the mailbox look-up runs only for records that are
  // returned.
  for (const User& u : operators::list_users())
    if (reachable(scope, u.id)) out.push_back(user_view(u));
  return out;
}

http::Response create_user_route(RequestContext&, const CreateUserRequest& body) {
  // Catches the usual duplicate early. Two requests can both pass it with the same email, so the
  // DuplicateUserError from the insert is turned into the same 409.
  if (operators::get_user_by_email(body.email)) throw http::Conflict(duplicate_user_detail(body.email));
  try {
    User created = operators::create_user(body.full_name, body.email, body.role, body.default_signature);
    return http::Response::json(user_view(created), 201);
  } catch (const operators::DuplicateUserError&) {
    // Must stay inside the catch block: throw_with_nested attaches the exception being handled as
    // the cause.
    std::throw_with_nested(http::Conflict(duplicate_user_detail(body.email)));
  }
}

json::object get_user_route(RequestContext& ctx) {
  const std::string& user_id = ctx.path_param("user_id");
  if (!reachable(access::member_scope_user_id(ctx), user_id)) not_found();
  std::optional<User> user = operators::get_user(user_id);
  if (!user) not_found();
  return user_view(*user);
}

json::object update_user_route(RequestContext& ctx, const UpdateUserRequest& body) {
  const std::string& user_id = ctx.path_param("user_id");
  std::optional<std::string> scope = access::member_scope_user_id(ctx);
  if (!reachable(scope, user_id)) not_found();
  if (scope && body.role) {
    // A member keeps the role he has: only owners and admins change roles.
    std::optional<User> current = operators::get_user(user_id);
    if (!current) not_found();
    // Compares values instead of refusing the field outright, so a member may send his whole
    // record back with its role unchanged.
    if (*body.role != current->role) throw http::Forbidden(access::MANAGE_ROLE_DETAIL);
  }
  operators::UserChanges changes{.full_name = body.full_name,
                                 .email = body.email,
                                 .role = body.role,
                                 .default_signature = body.default_signature,
                                 .default_sender_account_id = body.default_sender_account_id};
  std::optional<User> updated;
  try {
    updated = operators::update_user(user_id, changes);
  } catch (const operators::DuplicateUserError&) {
    std::throw_with_nested(http::Conflict(duplicate_user_detail(body.email.value_or(""))));
  }
  // No record came back from the update, which also covers one deleted since the check above.
  if (!updated) not_found();
  return user_view(*updated);
}

http::Response delete_user_route(RequestContext& ctx) {
  // The result is not used: a refusal has to come as an exception, and it comes before anything is
  // deleted.
  access::require_manage_role(ctx);
  if (!operators::delete_user(ctx.path_param("user_id"))) not_found();
  http::Response r;
  r.status = 204;
  return r;
}

}  // namespace

std::string duplicate_user_detail(std::string_view email) {
  return "Utente con email " + std::string(email) + " già esistente";
}

json::object user_view(const User& u) {
  json::object o;
  o["id"] = u.id;
  o["full_name"] = u.full_name.get();
  o["email"] = u.email.get();
  o["role"] = u.role;
  o["zarn_account_id"] = or_null(u.zarn_account_id);
  o["default_signature"] = or_null(u.default_signature);
  o["default_sender_account_id"] = or_null(u.default_sender_account_id);
  o["created_at"] = core::isoformat(core::ensure_utc(u.created_at));
  // Looked up anew for each view, so listing operators costs one such call per record returned.
  o["mailbox_authorized"] = operators::user_has_authorized_mailbox(u.id);
  return o;
}

http::Router router() {
  http::Router r;
  r.get("", list_users_route).name = "list_users";
  r.post("", create_user_route).name = "create_user";
  r.get("/{user_id}", get_user_route).name = "get_user";
  r.put("/{user_id}", update_user_route).name = "update_user";
  r.del("/{user_id}", delete_user_route).name = "delete_user";
  // Adds the mailbox routes to this same router, so they are served under the same prefix.
  mailboxes::add_routes(r);
  return r;
}

}  // namespace vokmar::users
