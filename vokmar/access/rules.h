#pragma once
// Who may touch what. The role of the session identity sets the scope: owners, admins and
// identities without a role see and change every item of the installation; a member only his own
// campaigns and what hangs off them (their drafts, the contacts that take part in them), and he
// is refused the manager-only actions. Another operator's item answers 404, exactly like a
// missing one. A developer build restricts nobody.
//
// Every check reads the caller kept in the request's context (see caller.h) and fails closed: a
// session that cannot be read answers 503, a request without a session 401. The checks block
// (identity, database): call them from plain handlers and guards, never on the event loop.

#include <optional>
#include <string>

#include "vokmar/account/session_info.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/request.h"
#include "vokmar/models/users.h"

namespace vokmar::access {

inline constexpr const char* NO_LOCAL_OPERATOR = "__vokmar_no_local_operator__";

inline constexpr const char* CAMPAIGN_NOT_FOUND_DETAIL = "Campagna non trovata";
inline constexpr const char* DRAFT_NOT_FOUND_DETAIL = "Bozza non trovata";
inline constexpr const char* CONTACT_NOT_FOUND_DETAIL = "Contatto non trovato";
inline constexpr const char* CONTACT_SHARED_DETAIL =
    "Questo contatto è usato anche in campagne di un altro operatore: eliminarlo cancellerebbe le sue bozze e il "
    "suo storico di invio. Rimuovilo dalla tua campagna, oppure chiedi a un amministratore di eliminarlo.";
inline constexpr const char* MANAGE_ROLE_DETAIL = "Questa azione richiede un ruolo amministratore (owner o admin).";

// None for an identity without a role; otherwise "owner", "admin" or "member": the raw role
// trimmed and lower-cased when it is one of the three, else "member".
std::optional<std::string> canonical_role(const std::optional<std::string>& raw);

// The identity of the request's session; none when nobody is logged in; 503 when unreadable.
std::optional<account::SessionInfo> current_session_info(http::RequestContext& ctx);

// The local operator of the logged-in account, or none (also with no session).
std::optional<models::User> current_operator(http::RequestContext& ctx);

// The operator id to which a member's lists and checks are restricted: none for everybody else
// (and in a developer build), the member's operator id, or NO_LOCAL_OPERATOR when his record
// does not exist yet.
std::optional<std::string> member_scope_user_id(http::RequestContext& ctx);

// 404 "Campagna non trovata" when a member does not own the campaign (or it does not exist).
void require_campaign_access(http::RequestContext& ctx, const std::string& campaign_id);
// 404 "Bozza non trovata" when a member does not own the draft's campaign (or there is no draft).
void require_draft_access(http::RequestContext& ctx, const std::string& draft_id);
// Router guards: the check above on the matched route's {campaign_id} / {draft_id}; a route
// without that parameter passes.
void require_campaign_access_dep(http::RequestContext& ctx);
void require_draft_access_dep(http::RequestContext& ctx);

// 404 "Contatto non trovato" unless a member owns a campaign the contact takes part in, or the
// campaign that created it.
void require_prospect_access(http::RequestContext& ctx, const std::string& prospect_id);
// Before deleting a contact: the check above, then 409 when a campaign of another operator holds
// a participation or a draft of it.
void require_exclusive_prospect_access(http::RequestContext& ctx, const std::string& prospect_id);

// Before changing a contact (its fields, its research): the check above, then 404 "Contatto non
// trovato" when a campaign of another operator holds a participation or a draft of it. Linking,
// unlinking one's own link and reading stay open on the shared pool of contacts.
void require_prospect_edit_access(http::RequestContext& ctx, const std::string& prospect_id);

// The rule above for work done on behalf of an operator outside a request (a pipeline run):
// `scope` is the member_scope_user_id of its starter, none for everybody unrestricted.
bool may_edit_prospect(db::Session& s, const std::string& prospect_id, const std::optional<std::string>& scope);

// 403 for a member outside a developer build; 401 without a session.
void require_manage_role(http::RequestContext& ctx);

}  // namespace vokmar::access
