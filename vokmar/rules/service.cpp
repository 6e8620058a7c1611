/*
 * Turns stored rule rows into the ordered texts that go into a prompt. Resolution seeds the user
 * first, then reads all the rows, drops the disabled ones, sorts the rest and splits them by kind.
 * The flat list and the awaitable form both go through that one resolution, so a change to
 * grouping or order reaches them too.
 */
#include "vokmar/rules/service.h"

#include <algorithm>
#include <cstdint>

#include "vokmar/core/drafts/default_rules.h"
#include "vokmar/core/log/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/runtime/worker_pool.h"

namespace vokmar::rules {

namespace log = core::log;
using models::PromptRule;

void ensure_default_rules(const std::string& user_id) {
  const auto has_defaults = [&](db::Session& s) {
    return s.scalar<std::int64_t>("SELECT 1 FROM prompt_rule WHERE user_id = ? AND is_default LIMIT 1", user_id)
        .has_value();
  };
  // Seeded already (nearly always): found by a read, without waiting for the writers' turn.
  if (db::read_scope(has_defaults)) return;
  bool seeded = db::session_scope([&](db::Session& s) {
    // Asked again because another caller may have seeded this user between the read above and this
    // write turn.
    if (has_defaults(s)) return false;
    for (std::size_t i = 0; i < core::drafts::DEFAULT_RULES.size(); ++i) {
      PromptRule rule;
      rule.user_id = user_id;
      rule.text = std::string(core::drafts::DEFAULT_RULES[i]);
      rule.is_default = true;
      rule.is_enabled = true;
      // The index keeps the order of DEFAULT_RULES once the rows are sorted.
      rule.sort_order = static_cast<std::int64_t>(i);
      rule.updated_at = rule.created_at;
      s.insert(rule);
    }
    return true;
  });
  if (seeded)
    log::info("rules.seed_defaults",
              {{"user_id", user_id}, {"count", static_cast<std::int64_t>(core::drafts::DEFAULT_RULES.size())}});
}

void sort_rules(std::vector<PromptRule>& rules) {
  std::stable_sort(rules.begin(), rules.end(), [](const PromptRule& a, const PromptRule& b) {
    // Age decides only between equal positions: (1, 10 s) comes before (1, 20 s), and both come
    // before (5, 0 s).
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.created_at.instant() < b.created_at.instant();
  });
}

PromptRules resolve_prompt_rules(std::string_view user_id, std::string_view campaign_id) {
  PromptRules out;
  if (user_id.empty()) return out;
  const std::string user(user_id);
  ensure_default_rules(user);
  auto rows = db::read_scope([&](db::Session& s) { return s.select<PromptRule>("WHERE user_id = ?", user); });
  // Dropped after the read, not in seeding's check, so a user who disabled every built-in rule
  // gets none back.
  std::erase_if(rows, [](const PromptRule& r) { return !r.is_enabled; });
  sort_rules(rows);

  // Collected apart because the rows are sorted across both kinds: a campaign rule at 0 would
  // otherwise land before a global rule at 5.
  std::vector<std::string> campaign_rules;
  for (const PromptRule& r : rows) {
    if (r.is_default)
      out.default_rules.push_back(r.text);
    else if (r.is_global())
      out.operator_rules.push_back(r.text);
    else if (!campaign_id.empty() && *r.campaign_id == campaign_id)
      campaign_rules.push_back(r.text);
  }
  out.operator_rules.insert(out.operator_rules.end(), std::make_move_iterator(campaign_rules.begin()),
                            std::make_move_iterator(campaign_rules.end()));
  return out;
}

std::vector<std::string> build_system_prompt_rules(std::string_view user_id, std::string_view campaign_id) {
  PromptRules r = resolve_prompt_rules(user_id, campaign_id);
  // r is a local copy of the result, so its texts can be moved out instead of copied.
  std::vector<std::string> flat = std::move(r.default_rules);
  flat.insert(flat.end(), std::make_move_iterator(r.operator_rules.begin()),
              std::make_move_iterator(r.operator_rules.end()));
  return flat;
}

// Not a coroutine itself: the strings move into the task, and the pool's coroutine owns it.
boost::asio::awaitable<PromptRules> resolve_prompt_rules_async(std::string user_id, std::string campaign_id) {
  return runtime::run_blocking([user = std::move(user_id), campaign = std::move(campaign_id)] {
    // The views passed here point into strings the task itself holds, so they stay valid while it
    // runs.
    return resolve_prompt_rules(user, campaign);
  });
}

}  // namespace vokmar::rules
