// The page list of a stored domain-cache row: whatever text the row holds, nothing crashes, every
// URL kept is a non-empty text, and the list written back as a JSON array reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "vokmar/scout/domain_cache.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 256 * 1024));
  const std::vector<std::string> urls = vokmar::scout::decode_page_urls(raw);
  boost::json::array again;
  for (const auto& url : urls) {
    require(!url.empty());
    again.emplace_back(url);
  }
  require(vokmar::scout::decode_page_urls(boost::json::serialize(again)) == urls);
  return 0;
}
