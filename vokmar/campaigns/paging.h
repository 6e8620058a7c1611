#pragma once
// Integer query parameters and the page of a list held in memory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vokmar/http/request.h"

namespace vokmar::campaigns {

// The parameter's first value read as a base-10 integer (beyond the 64-bit range it saturates at
// the range's end), or `fallback` when absent; 422 (the validation error body) for any other text.
std::int64_t query_int(const http::RequestContext& ctx, std::string_view name, std::int64_t fallback);

struct PageBounds {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The items [begin, end) of page `page` (counted from 1) of `page_size` items within a list of
// `total`: begin = max(0, (page - 1) * page_size), end = begin + page_size, both cut to the list.
// A page size of 0 or below is an empty page. Computed without overflow for any inputs.
PageBounds page_bounds(std::int64_t page, std::int64_t page_size, std::size_t total);

}  // namespace vokmar::campaigns
