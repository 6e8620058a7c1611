// The account-service client reading whatever the service answers: the input picks the call, the
// status, a Retry-After header and the body of the answer; the client runs against a transport
// that answers with them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "vokmar/account/cloud_backend.h"
#include "vokmar/account/errors.h"
#include "vokmar/account/session_info.h"
#include "vokmar/core/errors.h"

namespace {

class ScriptedTransport final : public vokmar::net::HttpTransport {
 public:
  explicit ScriptedTransport(vokmar::net::HttpResponse r) : response_(std::move(r)) {}
  vokmar::net::HttpResponse send(const vokmar::net::HttpRequest&) override { return response_; }

 private:
  vokmar::net::HttpResponse response_;
};

const long kStatuses[] = {200, 201, 204, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int call = in.ConsumeIntegralInRange<int>(0, 7);
  vokmar::net::HttpResponse answer;
  answer.status = in.ConsumeBool() ? in.PickValueInArray(kStatuses) : in.ConsumeIntegralInRange<long>(100, 599);
  if (in.ConsumeBool()) answer.headers.emplace_back("Retry-After", in.ConsumeRandomLengthString(40));
  answer.headers.emplace_back("Content-Type", "application/json");
  answer.body = in.ConsumeRemainingBytesAsString();

  using namespace vokmar::account;
  CloudBackend backend("http://127.0.0.1:9", std::make_shared<ScriptedTransport>(answer), 5.0);
  try {
    switch (call) {
      case 0: (void)backend.login("operatore@example.com", "segreto"); break;
      case 1: (void)backend.refresh("refresh-token"); break;
      case 2: backend.logout(std::string_view("refresh-token")); break;
      case 3: (void)backend.me("access-token"); break;
      case 4: (void)backend.list_org_members("access-token", 50, 0); break;
      case 5: (void)backend.create_org_member("access-token", "nuovo@example.com"); break;
      case 6: (void)backend.update_org_member("access-token", "m1", MemberUpdate{.role = "member", .status = {}}); break;
      default: backend.delete_org_member("access-token", "m1"); break;
    }
  } catch (const vokmar::core::Error&) {
    // Every refusal and unreadable answer is one of the client's own errors.
  }
  return 0;
}
