#pragma once
// The private terms routes, mounted under /api/privacy: list, add and remove the terms that the
// whole installation keeps away from the language model. The list belongs to the installation,
// not to an operator: every signed-in operator sees and edits the same terms. Terms and labels
// never reach the log; events carry the row id only.

#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/http/router.h"
#include "vokmar/models/profiles.h"

namespace vokmar::privacy {

struct CreatePrivacyTagRequest {
  static constexpr std::string_view optional_fields[] = {"label"};
  std::string term;
  std::string label;
};
BOOST_DESCRIBE_STRUCT(CreatePrivacyTagRequest, (), (term, label))

// {"id", "term", "label", "created_at"} in this order; the instant with its +00:00 offset.
boost::json::object privacy_tag_view(const models::PrivacyTag& tag);

http::Router router();

}  // namespace vokmar::privacy
