/*
 * Decides what a signed-in caller may see or change. Owners, admins and developer builds pass once
 * their session is readable; a member is narrowed to a scope, the id of the local operator that
 * matches the session identity. The require functions take the caller from the request, look up
 * that scope and compare it with the owners of the campaigns around a record, throwing an HTTP
 * error on a mismatch. Campaign ownership is the base of all these checks: drafts and contacts
 * have no owner of their own here and are judged through their campaigns.
 */
#include "vokmar/access/rules.h"

#include <array>
#include <set>

#include "vokmar/access/caller.h"
#include "vokmar/access/session_gate.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/operators/service.h"

namespace vokmar::access {

namespace text = core::text;
using OptText = std::optional<std::string>;

namespace {

// Must stay in lower case, since canonical_role() compares them with lowered text.
constexpr std::array<std::string_view, 3> KNOWN_ROLES{"owner", "admin", "member"};

// The caller of a check: a readable session is required.
const Caller& checked_caller(http::RequestContext& ctx) {
  const Caller& caller = request_caller(ctx);
  // An unreadable session gets its own error, so that a passing outage is not reported as a
  // missing login. After both checks the identity is set, and the helpers below read it without
  // testing.
  if (caller.state == SessionState::unreadable) throw http::ServiceUnavailable(SESSION_UNREADABLE_DETAIL);
  if (caller.state == SessionState::signed_out) throw http::HttpError(401, SESSION_REQUIRED_DETAIL);
  return caller;
}

bool is_member(const Caller& caller) { return canonical_role(caller.identity->role) == "member"; }

// The member's scope, looked up in the caller's unit of work.
std::string member_scope_in(db::Session& s, const account::SessionInfo& identity) {
  OptText id = operators::find_operator_id(s, identity.zarn_account_id.value_or(""), identity.email);
  // A member without a local operator still gets a scope, one that stands for no operator. An
  // empty result would read as unrestricted in member_scope_user_id().
  return id ? *id : std::string(NO_LOCAL_OPERATOR);
}

bool restricted(const Caller& caller) { return !caller.dev_build && is_member(caller); }

// For a restricted caller, runs check(session, scope) in one read-only unit of work; nothing for
// the others. The checks never write.
template <class F>
void check_restricted(http::RequestContext& ctx, F&& check) {
  // The session is checked before the restriction, so owners, admins and developer builds also
  // need a readable one.
  const Caller& caller = checked_caller(ctx);
  if (!restricted(caller)) return;
  // The scope and the check share one unit of work.
  db::read_scope([&](db::Session& s) { check(s, member_scope_in(s, *caller.identity)); });
}

bool empty(const OptText& v) { return !v || v->empty(); }

// Gives nullopt for an empty id, an unknown campaign and a campaign without an owner. nullopt
// never equals a scope, so all three deny a member.
OptText campaign_owner(db::Session& s, const OptText& campaign_id) {
  if (empty(campaign_id)) return std::nullopt;
  auto owner = s.scalar<OptText>("SELECT created_by_user_id FROM campaign WHERE id = ?", *campaign_id);
  // The outer optional tells whether there is a row, the inner one whether its column is null.
  return owner ? *owner : std::nullopt;
}

OptText prospect_campaign(db::Session& s, const std::string& prospect_id) {
  auto c = s.scalar<OptText>("SELECT campaign_id FROM prospect WHERE id = ?", prospect_id);
  return c ? *c : std::nullopt;
}

std::set<std::string> draft_owners(db::Session& s, const std::string& prospect_id) {
  std::set<OptText> campaigns;
  for (auto& c : s.column<OptText>("SELECT DISTINCT campaign_id FROM draft WHERE prospect_id = ?", prospect_id))
    campaigns.insert(std::move(c));
  // A draft without a campaign counts for the contact's own campaign. With drafts in c1 and in
  // none, and a contact created in c2, the set becomes c1 and c2.
  if (campaigns.erase(std::nullopt) > 0) campaigns.insert(prospect_campaign(s, prospect_id));
  std::set<std::string> owners;
  for (const auto& c : campaigns)
    if (auto owner = campaign_owner(s, c)) owners.insert(*owner);
  return owners;
}

// Another operator's campaign links the contact or holds a draft of it.
bool held_by_another(db::Session& s, const std::string& prospect_id, const std::string& scope) {
  // Owners come from drafts and from links. For the scope u1, the owners u1 and u2 give true,
  // while u1 alone or no owner gives false. The campaign that created the contact counts here only
  // through a draft without a campaign.
  std::set<std::string> owners = draft_owners(s, prospect_id);
  for (auto& owner : s.column<OptText>(
           "SELECT c.created_by_user_id FROM campaign AS c JOIN campaign_prospect AS cp ON cp.campaign_id = c.id "
           "WHERE cp.prospect_id = ?",
           prospect_id))
    if (owner) owners.insert(*owner);
  for (const auto& owner : owners)
    if (owner != scope) return true;
  return false;
}

// A campaign of the scope links the contact, or created it.
bool reachable_by(db::Session& s, const std::string& prospect_id, const std::string& scope) {
  // One linked row is enough, hence LIMIT 1; the campaign that created the contact is asked only
  // when there is no link.
  auto linked = s.scalar<std::string>(
      "SELECT cp.id FROM campaign_prospect AS cp JOIN campaign AS c ON c.id = cp.campaign_id "
      "WHERE cp.prospect_id = ? AND c.created_by_user_id = ? LIMIT 1",
      prospect_id, scope);
  if (linked) return true;
  auto created_in = s.scalar<OptText>("SELECT campaign_id FROM prospect WHERE id = ?", prospect_id);
  return created_in && campaign_owner(s, *created_in) == scope;
}

OptText path_param(const http::RequestContext& ctx, std::string_view name) {
  for (const auto& [k, v] : ctx.path_params())
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace

// " Admin " becomes "admin", and an unknown role such as "guest" becomes "member", the narrowest
// one. A missing role stays nullopt, which is_member() does not take for a member.
std::optional<std::string> canonical_role(const OptText& raw) {
  if (!raw) return std::nullopt;
  const std::string role = text::lower(text::strip(*raw));
  for (auto known : KNOWN_ROLES)
    if (role == known) return role;
  return std::string("member");
}

// Unlike checked_caller(), a signed-out caller is no error here and gives nullopt.
std::optional<account::SessionInfo> current_session_info(http::RequestContext& ctx) {
  const Caller& caller = request_caller(ctx);
  if (caller.state == SessionState::unreadable) throw http::ServiceUnavailable(SESSION_UNREADABLE_DETAIL);
  return caller.identity;
}

std::optional<models::User> current_operator(http::RequestContext& ctx) {
  std::optional<account::SessionInfo> identity = current_session_info(ctx);
  if (!identity) return std::nullopt;
  return operators::find_operator_by_cloud_identity(identity->zarn_account_id.value_or(""), identity->email);
}

// nullopt means no restriction, so callers must not take it for an unknown user.
std::optional<std::string> member_scope_user_id(http::RequestContext& ctx) {
  const Caller& caller = checked_caller(ctx);
  if (!restricted(caller)) return std::nullopt;
  return db::read_scope([&](db::Session& s) { return member_scope_in(s, *caller.identity); });
}

void require_campaign_access(http::RequestContext& ctx, const std::string& campaign_id) {
  check_restricted(ctx, [&](db::Session& s, const std::string& scope) {
    // A foreign campaign and a missing one get the same answer, so a member cannot tell which ids
    // exist.
    if (campaign_owner(s, campaign_id) != scope) throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);
  });
}

void require_draft_access(http::RequestContext& ctx, const std::string& draft_id) {
  check_restricted(ctx, [&](db::Session& s, const std::string& scope) {
    auto draft = s.rows<OptText, std::string>("SELECT campaign_id, prospect_id FROM draft WHERE id = ?", draft_id);
    // Only restricted callers get this far; for the others a missing draft is left to the handler.
    if (draft.empty()) throw http::NotFound(DRAFT_NOT_FOUND_DETAIL);
    auto& [campaign_id, prospect_id] = draft.front();
    // A draft without a campaign belongs to the owner of its contact's campaign.
    if (campaign_owner(s, empty(campaign_id) ? prospect_campaign(s, prospect_id) : campaign_id) != scope)
      throw http::NotFound(DRAFT_NOT_FOUND_DETAIL);
  });
}

void require_campaign_access_dep(http::RequestContext& ctx) {
  // Without a campaign_id in the path nothing is checked, not even the session, so the route must
  // use exactly this parameter name.
  if (OptText id = path_param(ctx, "campaign_id"); !empty(id)) require_campaign_access(ctx, *id);
}

void require_draft_access_dep(http::RequestContext& ctx) {
  if (OptText id = path_param(ctx, "draft_id"); !empty(id)) require_draft_access(ctx, *id);
}

void require_prospect_access(http::RequestContext& ctx, const std::string& prospect_id) {
  check_restricted(ctx, [&](db::Session& s, const std::string& scope) {
    if (!reachable_by(s, prospect_id, scope)) throw http::NotFound(CONTACT_NOT_FOUND_DETAIL);
  });
}

// Takes a scope as member_scope_user_id() gives it and runs in the caller's own session, for code
// that already has a unit of work open.
bool may_edit_prospect(db::Session& s, const std::string& prospect_id, const std::optional<std::string>& scope) {
  if (!scope) return true;
  return reachable_by(s, prospect_id, *scope) && !held_by_another(s, prospect_id, *scope);
}

void require_exclusive_prospect_access(http::RequestContext& ctx, const std::string& prospect_id) {
  // Reachability comes first, so the conflict is told only to members who may see the contact
  // anyway.
  require_prospect_access(ctx, prospect_id);
  check_restricted(ctx, [&](db::Session& s, const std::string& scope) {
    if (held_by_another(s, prospect_id, scope)) throw http::Conflict(CONTACT_SHARED_DETAIL);
  });
}

void require_prospect_edit_access(http::RequestContext& ctx, const std::string& prospect_id) {
  require_prospect_access(ctx, prospect_id);
  check_restricted(ctx, [&](db::Session& s, const std::string& scope) {
    // Same test as in require_exclusive_prospect_access(), but a shared contact is answered as not
    // found instead of as a conflict.
    if (held_by_another(s, prospect_id, scope)) throw http::NotFound(CONTACT_NOT_FOUND_DETAIL);
  });
}

void require_manage_role(http::RequestContext& ctx) {
  const Caller& caller = checked_caller(ctx);
  // Comes after checked_caller(), so a developer build skips the role but not the login.
  if (caller.dev_build) return;
  if (is_member(caller)) throw http::Forbidden(MANAGE_ROLE_DETAIL);
}

}  // namespace vokmar::access
