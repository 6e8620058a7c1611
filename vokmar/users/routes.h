#pragma once
// /api/users: the operators of the workspace (list, create, read, update, delete) followed by
// their sending mailboxes (vokmar/mailboxes/routes.h). Plain handlers on the worker pool.
//
// A member lists, reads and updates only his own operator record (another's answers 404 as a
// missing one), may not change any operator's role, and may not delete operators.

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/http/router.h"
#include "vokmar/models/users.h"

namespace vokmar::users {

inline constexpr const char* USER_NOT_FOUND_DETAIL = "Utente non trovato";

// "Utente con email X già esistente"
std::string duplicate_user_detail(std::string_view email);

struct CreateUserRequest {
  static constexpr std::string_view optional_fields[] = {"role"};
  std::string full_name;
  std::string email;
  std::string role = "member";
  std::optional<std::string> default_signature;
};
BOOST_DESCRIBE_STRUCT(CreateUserRequest, (), (full_name, email, role, default_signature))

// Every field optional; absent or null keeps the stored value.
struct UpdateUserRequest {
  std::optional<std::string> full_name;
  std::optional<std::string> email;
  std::optional<std::string> role;
  std::optional<std::string> default_signature;
  std::optional<std::string> default_sender_account_id;
};
BOOST_DESCRIBE_STRUCT(UpdateUserRequest, (),
  (full_name, email, role, default_signature, default_sender_account_id))

// The operator as the API shows him, with `mailbox_authorized` looked up now.
boost::json::object user_view(const models::User& user);

http::Router router();

}  // namespace vokmar::users
