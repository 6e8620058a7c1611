/*
 * Reads whole numbers from the query and turns a page number and size into list bounds;
 * page_bounds accepts the extreme values that query_int can return.
 */
#include "vokmar/campaigns/paging.h"

#include <algorithm>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "vokmar/core/text/text.h"
#include "vokmar/http/http_error.h"

namespace vokmar::campaigns {

std::int64_t query_int(const http::RequestContext& ctx, std::string_view name, std::int64_t fallback) {
  const std::optional<std::string> raw = ctx.query(name);
  if (!raw) return fallback;
  if (auto v = core::text::parse_py_int(*raw)) return *v;
  boost::json::object problem{{"type", "int_parsing"},
                              {"loc", boost::json::array{"query", boost::json::string(name)}},
                              {"msg", "Input should be a valid integer, unable to parse string as an integer"},
                              {"input", *raw}};
  throw http::UnprocessableEntity(boost::json::array{problem});
}

PageBounds page_bounds(std::int64_t page, std::int64_t page_size, std::size_t total) {
  if (page_size <= 0) return {};
  // With page 3, size 20 and total 50, start is 40 and end is 60 cut to 50. Page 0 starts at -20,
  // raised to 0, so it equals page 1. The 128-bit type holds the product of two 64-bit numbers.
  const __int128 start = std::max<__int128>(0, (static_cast<__int128>(page) - 1) * page_size);
  const __int128 size = static_cast<__int128>(total);
  const __int128 begin = std::min(start, size);
  const __int128 end = std::min(begin + page_size, size);
  return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

}  // namespace vokmar::campaigns
