#pragma once
// The review queue routes, mounted under /api/drafts: the pending list, a draft's detail and
// history, the edit without a decision, approve, reject, edit-and-approve and regenerate. Every
// route passes the draft-access guard first; the decisions are the review service's.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "vokmar/http/router.h"

namespace vokmar::drafts {

inline constexpr const char* DRAFT_NOT_FOUND = "Draft non trovato";
inline constexpr const char* PROSPECT_NOT_FOUND = "Prospect non trovato";
// A sent draft is final: it is never edited again. "{}" is the draft's id.
inline constexpr const char* DRAFT_ALREADY_SENT = "Draft {} già inviato";
inline constexpr const char* OPERATOR_NOT_SYNCED = "Operatore non ancora sincronizzato: esci e accedi di nuovo.";
// The actor of a decision taken in a developer build without a linked local operator.
inline constexpr const char* SYSTEM_ACTOR = "system";

// Each field: absent or null keeps the stored value; any text, the empty one included, replaces it.
struct EditOnlyRequest {
  std::optional<std::string> subject;
  std::optional<std::string> body;
  std::optional<std::string> body_html;
};
BOOST_DESCRIBE_STRUCT(EditOnlyRequest, (), (subject, body, body_html))

struct ApproveRequest {
  static constexpr std::string_view optional_fields[] = {"notes"};
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(ApproveRequest, (), (notes))

struct RejectRequest {
  static constexpr std::string_view optional_fields[] = {"notes"};
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(RejectRequest, (), (notes))

struct EditApproveRequest {
  static constexpr std::string_view optional_fields[] = {"notes"};
  std::string new_subject;
  std::string new_body;
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(EditApproveRequest, (), (new_subject, new_body, notes))

struct RegenerateRequest {
  static constexpr std::string_view optional_fields[] = {"feedback"};
  std::string feedback;
};
BOOST_DESCRIBE_STRUCT(RegenerateRequest, (), (feedback))

// Raises the HTTP error that answers a failed regeneration of `draft_id`: the review service's
// refusals (400, 409), a rate limit of the account session (429), a model-service error (its
// humanized status and text, after the warning "review.regenerate.llm_error"). Anything else is
// raised again unchanged and stays a failure of the server.
[[noreturn]] void raise_regenerate_failure(const std::exception_ptr& failure, const std::string& draft_id);

http::Router router();

}  // namespace vokmar::drafts
