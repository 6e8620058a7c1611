// Request bodies: the strict JSON reading with its size and depth limits, and the typed reading
// into the records the routes declare, with the answer listing every problem.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/serialize.hpp>

#include "vokmar/campaigns/records.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/rules/routes.h"
#include "vokmar/scout/records.h"
#include "vokmar/sending/routes.h"

namespace {

// Every kind of member the typed reading understands.
struct Inner {
  std::int8_t small = 0;
  std::uint16_t port = 0;
  // Inner contains itself through this vector, so one value can nest as deep as the parsed JSON
  // does, and the typed reading has to recurse with it.
  std::optional<std::vector<Inner>> children;
};
// A member added to the struct must be added here too, since Boost.Describe reports just the
// listed names.
BOOST_DESCRIBE_STRUCT(Inner, (), (small, port, children))

struct AllKinds {
  std::string text;
  bool flag = false;
  std::int64_t count = 0;
  std::uint32_t unsigned_count = 0;
  double ratio = 0;
  std::optional<std::string> maybe;
  std::vector<std::int32_t> numbers;
  std::map<std::string, std::optional<double>> weights;
  boost::json::value anything;
  boost::json::object object;
  boost::json::array array;
  Inner inner;
  std::vector<Inner> inners;
  // These are plain strings that the compiler does not check against the members, so a renamed
  // member needs its entry changed by hand.
  static constexpr std::string_view optional_fields[] = {"anything", "object", "array", "inners"};
};
BOOST_DESCRIBE_STRUCT(AllKinds, (),
  (text, flag, count, unsigned_count, ratio, maybe, numbers, weights, anything, object, array, inner, inners))

template <class T>
void read_as(const boost::json::value& v) {
  // Only a validation refusal is caught; an exception of another type leaves the function and ends
  // the run as a crash.
  try {
    (void)vokmar::http::from_json<T>(v);
  } catch (const vokmar::http::RequestValidationError& e) {
    // The answer is built and written for every refusal.
    (void)boost::json::serialize(e.detail());
  }
}

// A reader with value sets and record checks after the member types.
template <class F>
void read_with(F read, const boost::json::value& v) {
  try {
    (void)read(v);
  } catch (const vokmar::http::RequestValidationError& e) {
    (void)boost::json::serialize(e.detail());
  }
}

// The first input byte picks an entry modulo the array's length, so adding or removing one changes
// what saved inputs select.
constexpr std::string_view kContentTypes[] = {"application/json", "application/json; charset=utf-8",
                                              "text/plain", "", "application/vnd.api+json"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without this check, data[0] would be read past the end and size - 1 would wrap around.
  if (size < 1) return 0;
  // With five entries, a first byte of 7 gives 7 % 5 = 2, which is text/plain.
  const std::string_view content_type = kContentTypes[data[0] % std::size(kContentTypes)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  boost::json::value v;
  try {
    // Either refusal below ends the run, because v is then still null and holds no body to read.
    v = vokmar::http::parse_json_body(text, content_type);
  } catch (const vokmar::http::RequestValidationError& e) {
    (void)boost::json::serialize(e.detail());
    return 0;
  } catch (const vokmar::http::HttpError&) {
    return 0;
  }
  // The readers share one v by const reference and handle refusals separately, so a body that one
  // refuses still reaches the next.
  read_as<AllKinds>(v);
  read_as<vokmar::campaigns::CreateCampaignRequest>(v);
  read_as<vokmar::campaigns::UpdateCampaignRequest>(v);
  read_as<vokmar::rules::CreateRuleRequest>(v);
  read_as<vokmar::rules::ReorderRequest>(v);
  read_as<vokmar::rules::UpdateRuleRequest>(v);
  read_as<vokmar::sending::StartSendRequest>(v);
  read_with(vokmar::scout::read_start_request, v);
  read_with(vokmar::scout::read_patch_request, v);
  read_with(vokmar::scout::read_bulk_request, v);
  (void)vokmar::http::bounded_input(v);
  return 0;
}
