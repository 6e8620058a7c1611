#pragma once
// The writing-rules routes, mounted under /api/rules: listing, creation, reorder, update and
// deletion of a user's rules. Every handler runs on the worker pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "vokmar/http/router.h"

namespace vokmar::rules {

inline constexpr const char* USER_ID_REQUIRED = "Parametro user_id obbligatorio";
inline constexpr const char* EMPTY_TEXT = "Il testo della regola non può essere vuoto";
inline constexpr const char* DEFAULT_TEXT_FIXED =
    "Le regole predefinite di Vokmar non sono modificabili nel testo. Puoi disattivarle o aggiungere regole tue.";
inline constexpr const char* DEFAULT_NOT_DELETABLE =
    "Le regole predefinite di Vokmar non sono eliminabili. Puoi disattivarle.";
inline constexpr const char* RULE_NOT_FOUND = "Regola non trovata";

struct CreateRuleRequest {
  std::string user_id;
  std::optional<std::string> campaign_id;
  std::string text;
};
BOOST_DESCRIBE_STRUCT(CreateRuleRequest, (), (user_id, campaign_id, text))

struct ReorderRequest {
  std::vector<std::string> ids;
};
BOOST_DESCRIBE_STRUCT(ReorderRequest, (), (ids))

// Every field optional; absent or null means no change.
struct UpdateRuleRequest {
  std::optional<std::string> text;
  std::optional<bool> is_enabled;
  std::optional<std::int64_t> sort_order;
};
BOOST_DESCRIBE_STRUCT(UpdateRuleRequest, (), (text, is_enabled, sort_order))

http::Router router();

}  // namespace vokmar::rules
