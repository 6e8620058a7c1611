// Writing-rules routes. A rule belongs to the user in its user_id; a caller restricted to one
// user reaches only that user's rules, and anything else answers as if it did not exist.
#include "vokmar/rules/routes.h"

#include <algorithm>

#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/models/profiles.h"
#include "vokmar/models/table.h"
#include "vokmar/rules/member_scope.h"
#include "vokmar/rules/service.h"

namespace vokmar::rules {
namespace {

namespace json = boost::json;
namespace log = core::log;
using http::HttpError;
using http::RequestContext;
using models::PromptRule;

// Being noreturn, it lets callers dereference an optional right after the check that calls it.
[[noreturn]] void not_found() { throw HttpError(404, RULE_NOT_FOUND); }

// Takes pointers so that grouping copies no rule; the vector they point into must outlive the call
// and stay unchanged.
json::array records(const std::vector<const PromptRule*>& rules) {
  json::array out;
  for (const PromptRule* r : rules) out.push_back(models::to_json(*r));
  return out;
}

std::vector<PromptRule> rules_of(db::Session& s, const std::string& user_id) {
  return s.select<PromptRule>("WHERE user_id = ?", user_id);
}

// The rule with that id when the caller may reach it.
std::optional<PromptRule> reachable_rule(db::Session& s, const std::string& rule_id,
                                         const std::optional<std::string>& scope) {
  auto rule = s.get<PromptRule>(rule_id);
  // A missing rule and one outside the scope give the same nullopt, so callers cannot tell them
  // apart in their answer.
  if (!rule || !within_scope(scope, rule->user_id)) return std::nullopt;
  return rule;
}

json::value list_rules(RequestContext& ctx) {
  std::optional<std::string> user_id = ctx.query("user_id");
  // An absent user_id is a validation error, while one that is present but empty gets the plain
  // 400 below.
  if (!user_id)
    throw http::RequestValidationError({{"missing", {"query", "user_id"}, "Field required", nullptr}});
  if (user_id->empty()) throw HttpError(400, USER_ID_REQUIRED);
  if (!within_scope(rules_member_scope(ctx), *user_id)) not_found();
  const std::string campaign_id = ctx.query("campaign_id").value_or("");

  // Seeding may write, so it comes after the scope check: a refused caller adds no rows for
  // another user. It also comes before the read, so a first listing already shows the built-in
  // rules.
  ensure_default_rules(*user_id);
  auto rows = db::read_scope([&](db::Session& s) { return rules_of(s, *user_id); });
  // Sorted before the split, so each group inherits the order, and before any pointer is taken,
  // since sorting moves rows between slots.
  sort_rules(rows);

  std::vector<const PromptRule*> defaults, globals, campaign;
  std::int64_t active_global = 0;
  for (const PromptRule& r : rows) {
    // The order of the tests matters: campaign_id is dereferenced only for rows that is_global()
    // has turned down, which leaves those with a campaign. Rules of other campaigns fall through
    // and are not listed.
    if (r.is_default)
      defaults.push_back(&r);
    else if (r.is_global())
      globals.push_back(&r);
    else if (!campaign_id.empty() && *r.campaign_id == campaign_id)
      campaign.push_back(&r);
    // Campaign rules are left out of this count. With 11 built-in rules, one of them disabled, and
    // 2 enabled global rules it gives 12.
    if (r.is_enabled && (r.is_default || r.is_global())) ++active_global;
  }
  json::object out;
  out["default"] = records(defaults);
  out["global"] = records(globals);
  // Both keys are absent, not empty, when no campaign was asked for.
  if (!campaign_id.empty()) {
    out["campaign"] = records(campaign);
    out["active_global_count"] = active_global;
  }
  return out;
}

http::Response create_rule(RequestContext& ctx, const CreateRuleRequest& body) {
  // Stripped before the emptiness check, so a text of blanks is refused, and the stripped form is
  // what gets stored.
  const std::string text(core::text::strip(body.text));
  if (body.user_id.empty()) throw HttpError(400, USER_ID_REQUIRED);
  if (text.empty()) throw HttpError(400, EMPTY_TEXT);
  if (!within_scope(rules_member_scope(ctx), body.user_id)) not_found();

  const bool campaign_scoped = body.campaign_id && !body.campaign_id->empty();
  // Picks the rules the new one will be listed with: those of the same campaign, or the global
  // ones when the request has a null or empty campaign. Built-in rules never count.
  const auto in_scope = [&](const PromptRule& r) {
    if (r.is_default) return false;
    return campaign_scoped ? r.campaign_id == body.campaign_id : r.is_global();
  };
  const auto count = db::read_scope([&](db::Session& s) {
    auto rows = rules_of(s, body.user_id);
    return static_cast<std::int64_t>(std::count_if(rows.begin(), rows.end(), in_scope));
  });

  PromptRule created = db::session_scope([&](db::Session& s) {
    PromptRule rule;
    rule.user_id = body.user_id;
    rule.campaign_id = body.campaign_id;
    rule.text = text;
    rule.is_default = false;
    rule.is_enabled = true;
    // The count of existing rules is the next free position when they are numbered from 0 without
    // gaps: with rules at 0, 1 and 2 the new one gets 3. Disabled rules count too.
    rule.sort_order = count;
    rule.updated_at = rule.created_at;
    s.insert(rule);
    // Read back within the same unit of work, so the answer shows the row as stored.
    return s.get<PromptRule>(rule.id).value();
  });
  log::info("rules.created", {{"rule_id", created.id},
                              {"user_id", log::user_text(body.user_id)},
                              {"campaign_scoped", campaign_scoped}});
  return http::Response::json(models::to_json(created), 201);
}

// Each id's index in the list becomes its sort_order. Unreachable ids are skipped but still use up
// their index: for [a, x, b] with x unknown, a gets 0, b gets 2 and updated is 2. For a repeated
// id the last position wins.
json::value reorder_rules(RequestContext& ctx, const ReorderRequest& body) {
  const auto scope = rules_member_scope(ctx);
  std::int64_t updated = db::session_scope([&](db::Session& s) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < body.ids.size(); ++i) {
      auto rule = reachable_rule(s, body.ids[i], scope);
      if (!rule) continue;
      rule->sort_order = static_cast<std::int64_t>(i);
      rule->updated_at = models::now();
      s.update(*rule);
      ++n;
    }
    return n;
  });
  return json::object{{"updated", updated}};
}

json::value update_rule(RequestContext& ctx, const UpdateRuleRequest& body) {
  const std::string& rule_id = ctx.path_param("rule_id");
  const auto scope = rules_member_scope(ctx);
  PromptRule rule = db::session_scope([&](db::Session& s) {
    auto rule = reachable_rule(s, rule_id, scope);
    if (!rule) not_found();
    if (body.text) {
      // Only the text of a built-in rule is fixed; a request without text may still switch it off
      // or move it. The throw comes before s.update, so a request mixing text with other fields
      // changes nothing.
      if (rule->is_default) throw HttpError(400, DEFAULT_TEXT_FIXED);
      std::string text(core::text::strip(*body.text));
      if (text.empty()) throw HttpError(400, EMPTY_TEXT);
      rule->text = std::move(text);
    }
    if (body.is_enabled) rule->is_enabled = *body.is_enabled;
    if (body.sort_order) rule->sort_order = *body.sort_order;
    rule->updated_at = models::now();
    s.update(*rule);
    return s.get<PromptRule>(rule_id).value();
  });
  return models::to_json(rule);
}

http::Response delete_rule(RequestContext& ctx) {
  const std::string& rule_id = ctx.path_param("rule_id");
  const auto scope = rules_member_scope(ctx);
  db::session_scope([&](db::Session& s) {
    auto rule = reachable_rule(s, rule_id, scope);
    if (!rule) not_found();
    // Checked after reachability, so another user's built-in rule answers 404 to a restricted
    // caller, not 403.
    if (rule->is_default) throw HttpError(403, DEFAULT_NOT_DELETABLE);
    s.remove(*rule);
  });
  // Reached only when the unit of work returned normally, so a refused or failed deletion logs
  // nothing.
  log::info("rules.deleted", {{"rule_id", rule_id}});
  http::Response r;
  r.status = 204;
  return r;
}

}  // namespace

http::Router router() {
  http::Router r;
  r.get("", list_rules).name = "list_rules";
  r.post("", create_rule).name = "create_rule";
  // POST has no "/{rule_id}" route here, so "reorder" is not taken for a rule id.
  r.post("/reorder", reorder_rules).name = "reorder_rules";
  r.patch("/{rule_id}", update_rule).name = "update_rule";
  r.del("/{rule_id}", delete_rule).name = "delete_rule";
  return r;
}

}  // namespace vokmar::rules
