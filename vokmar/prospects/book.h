#pragma once
// The three read-only views of the contacts book: the flat list, the autocomplete search and the
// paged book. None restricts the contacts by operator; the paged book applies the caller's scope
// to the campaigns it filters by and shows.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace vokmar::prospects {

// Contact records of the whole book, of the participants of `campaign_id` (narrowed to `status`
// when that is given and not empty), or of the contacts with a participation in `status` in any
// campaign. A parameter given with an empty value counts as given. No order is imposed.
boost::json::array list_prospects(const std::optional<std::string>& campaign_id,
                                  const std::optional<std::string>& status);

// At most `limit` suggestions, one per e-mail address (full Unicode lower case), from the
// 5 x `limit` most recently updated contacts whose name, address or company matches "%q%" (the
// text's own "%" and "_" keep their wildcard meaning; the database folds only A to Z). A text of
// fewer than 2 characters once stripped, or a `limit` of 0 or below, gives nothing without a query.
boost::json::array search_prospects(const std::string& q, std::int64_t limit);

// One page of the book, newest first. `scope` is the caller's member scope (none: no
// restriction): a campaign filter on another operator's campaign keeps nothing, and only the
// campaigns within the scope are shown beside a contact. A `page_size` of 0 or below is an empty
// page; `page` and `page_size` are echoed as given.
boost::json::object rubrica_page(const std::optional<std::string>& q, const std::optional<std::string>& campaign_id,
                                 std::int64_t page, std::int64_t page_size, const std::optional<std::string>& scope);

}  // namespace vokmar::prospects
