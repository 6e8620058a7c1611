#pragma once
// A boolean query parameter, read as the API reads booleans everywhere: "true", "1", "yes",
// "on", "t", "y" and "false", "0", "no", "off", "f", "n", in any letter case.

#include <string_view>

#include "vokmar/http/request.h"

namespace vokmar::http {

// The parameter's first value, or `fallback` when absent; 422 (the validation error body) for any
// other text.
bool query_bool(const RequestContext& ctx, std::string_view name, bool fallback);

}  // namespace vokmar::http
