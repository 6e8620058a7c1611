/*
 * Serves the list, create and delete routes for private terms on top of the database scopes.
 * Creation normalizes the input first, then checks for duplicates and inserts in one write unit.
 * Domain exceptions become HTTP errors here: 400 for an empty term, 409 for a duplicate, and an
 * unknown id on delete gives 404.
 */
#include "vokmar/privacy/routes.h"

#include <vector>

#include "vokmar/core/log/log.h"
#include "vokmar/core/privacy/terms.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"

namespace vokmar::privacy {
namespace {

namespace json = boost::json;
namespace log = core::log;
namespace terms = core::privacy;
using http::HttpError;
using http::RequestContext;
using models::PrivacyTag;

json::value list_privacy_tags(RequestContext&) {
  // Oldest first; rows with the same instant keep the order in which they were inserted.
  auto rows = db::read_scope([](db::Session& s) { return s.select<PrivacyTag>("ORDER BY created_at, rowid"); });
  json::array out;
  out.reserve(rows.size());
  for (const PrivacyTag& t : rows) out.push_back(privacy_tag_view(t));
  return out;
}

http::Response create_privacy_tag(RequestContext&, const CreatePrivacyTagRequest& body) {
  std::string term;
  // Runs before the write unit opens, so an empty term is refused without taking the write lock.
  try {
    term = terms::trimmed_new_term(body.term);
  } catch (const terms::EmptyPrivacyTermError&) {
    throw HttpError(400, std::string(terms::EMPTY_TERM_DETAIL));
  }
  const std::string label(core::text::strip(body.label));

  // A write unit from the start: the duplicate check and the insert run under one write lock, so
  // two simultaneous creates of the same term cannot both pass the check.
  PrivacyTag created = db::session_scope([&](db::Session& s) {
    try {
      // What counts as a duplicate is decided by check_not_stored, so it receives the stored terms
      // in full instead of the query filtering on the new one.
      terms::check_not_stored(term, s.column<std::string>("SELECT term FROM privacy_tag"));
    } catch (const terms::DuplicatePrivacyTermError&) {
      // Thrown inside the unit and ahead of the insert, so a duplicate adds no row.
      throw HttpError(409, terms::duplicate_term_detail(term));
    }
    PrivacyTag tag;
    tag.term = term;
    tag.label = label;
    s.insert(tag);
    // Read back so that the response shows the row as the database holds it, not the object filled
    // in above.
    PrivacyTag stored = s.get<PrivacyTag>(tag.id).value();
    log::info("privacy_tag.created", {{"tag_id", stored.id}});
    return stored;
  });
  return http::Response::json(privacy_tag_view(created), 201);
}

http::Response delete_privacy_tag(RequestContext& ctx) {
  const std::string& tag_id = ctx.path_param("tag_id");
  db::session_scope([&](db::Session& s) {
    auto tag = s.get<PrivacyTag>(tag_id);
    // Deleting the same tag twice therefore answers 204 first and 404 the second time.
    if (!tag) throw HttpError(404, std::string(terms::TAG_NOT_FOUND_DETAIL));
    s.remove(*tag);
    log::info("privacy_tag.deleted", {{"tag_id", tag_id}});
  });
  http::Response r;
  r.status = 204;
  return r;
}

}  // namespace

// Both the list and the create route build their output here, so a new tag has the same shape in
// either answer.
json::object privacy_tag_view(const PrivacyTag& tag) {
  return json::object{{"id", tag.id},
                      {"term", tag.term.get()},
                      {"label", tag.label},
                      {"created_at", core::isoformat(core::ensure_utc(tag.created_at))}};
}

http::Router router() {
  http::Router r;
  r.get("/tags", list_privacy_tags).name = "list_privacy_tags";
  r.post("/tags", create_privacy_tag).name = "create_privacy_tag";
  r.del("/tags/{tag_id}", delete_privacy_tag).name = "delete_privacy_tag";
  return r;
}

}  // namespace vokmar::privacy
