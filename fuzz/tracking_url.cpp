// Whether a tracking address is reachable from outside, on any text: never fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vokmar/core/url/local_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vokmar::core::url::url_is_local(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
