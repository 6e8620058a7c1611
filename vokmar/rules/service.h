#pragma once
// The database side of the writing rules: seeding a user's built-in rules once, and resolving a
// user's enabled rules for one campaign into the two lists that draft generation puts into its
// system prompt.

#include <string>
#include <string_view>
#include <vector>

#include "vokmar/runtime/coro.h"
#include "vokmar/models/profiles.h"

namespace vokmar::rules {

struct PromptRules {
  std::vector<std::string> default_rules;
  std::vector<std::string> operator_rules;  // global rules first, then those of the campaign
};

// Adds the built-in rules for `user_id` (sort_order 0..10, no campaign, enabled) unless the user
// already has a built-in row, enabled or not. The check and the inserts share one write unit of
// work (BEGIN IMMEDIATE), so two simultaneous first seedings never write two sets. Logs
// "rules.seed_defaults" after the commit, only when rows were added. A database error
// propagates and leaves nothing written.
void ensure_default_rules(const std::string& user_id);

// Ascending by (sort_order, created_at); rows equal in both keep their order.
void sort_rules(std::vector<models::PromptRule>& rules);

// The enabled rules of `user_id`, seeded first: the built-in ones apart, then the user's global
// rules (no campaign, or an empty one) followed by those of exactly `campaign_id`. An empty
// `user_id` gives two empty lists without touching the database; an empty `campaign_id` means
// no campaign. Texts come back as stored. Blocking: call it off the event loop.
PromptRules resolve_prompt_rules(std::string_view user_id, std::string_view campaign_id);

// The same rules as one list: built-in, then global, then campaign rules.
std::vector<std::string> build_system_prompt_rules(std::string_view user_id, std::string_view campaign_id);

// resolve_prompt_rules for a coroutine on the event loop: the work runs on the worker pool.
boost::asio::awaitable<PromptRules> resolve_prompt_rules_async(std::string user_id, std::string campaign_id);

}  // namespace vokmar::rules
