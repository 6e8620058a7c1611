#pragma once
// The sender persona: the person in whose name an operator's generated mail is written (first
// name, last name, grammatical gender, role title), one per operator, keyed by the operator's
// user id. It is distinct from the operator as a user of the application and from the mailbox
// that sends. This is the only writer of the sender_profile table.
//
// Every call is blocking and opens its own unit of work. Profiles handed out are copies: changing
// them writes nothing.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/models/profiles.h"

namespace vokmar::persona {

// The operator's profile, or none. A blank id gives none without a query; the row is looked up by
// the id exactly as given. A read never creates a row.
std::optional<models::SenderProfile> get_sender_profile(std::string_view user_id);

// Writes all four fields, each trimmed (a field left out clears its stored value), with
// updated_at set to the current instant, in one statement that inserts the row or replaces its
// fields: two first writes at once both succeed and the later one stands. Nothing is validated:
// the gender vocabulary is the caller's, and the id need not name an operator. Returns the stored
// row.
models::SenderProfile upsert_sender_profile(const std::string& user_id, std::string_view first_name,
                                            std::string_view last_name, std::string_view grammatical_gender = "",
                                            std::string_view role_title = "");

// Configured: a first or a last name that is not blank. Gender and role title do not count.
bool is_sender_profile_filled(const std::optional<models::SenderProfile>& profile);

}  // namespace vokmar::persona
