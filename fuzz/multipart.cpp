// The streaming multipart/form-data reader: the first line of the input is the request's
// Content-Type, the first byte after it picks the chunk size the body is fed in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vokmar/http/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  if (eol == std::string_view::npos || eol + 1 >= input.size()) return 0;
  const std::string_view content_type = input.substr(0, eol);
  const std::size_t chunk = static_cast<unsigned char>(input[eol + 1]) % 64 + 1;
  std::string_view body = input.substr(eol + 2);

  using namespace vokmar::http;
  std::string boundary;
  try {
    boundary = multipart_boundary(content_type);
  } catch (const MultipartMalformed&) {
    return 0;
  }
  MultipartLimits limits{.max_part_size = 4096, .max_total_size = 1 << 20, .max_parts = 8, .max_header_size = 1024};
  FormCollector sink;
  MultipartParser parser(boundary, limits, sink);
  try {
    while (!body.empty()) {
      const std::size_t n = std::min(chunk, body.size());
      parser.feed(body.substr(0, n));
      body.remove_prefix(n);
    }
    parser.finish();
  } catch (const MultipartError&) {
    // After a failure every further call fails again.
    try {
      parser.feed("x");
      __builtin_trap();
    } catch (const MultipartError&) {
    }
    return 0;
  }
  for (const FormPart& p : sink.parts())
    if (p.data.size() > limits.max_part_size) __builtin_trap();
  return 0;
}
