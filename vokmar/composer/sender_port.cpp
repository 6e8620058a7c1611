#include "vokmar/composer/sender_port.h"

#include "vokmar/http/http_error.h"

namespace vokmar::composer {
namespace {

class UnavailableSenderPort final : public SenderPort {
 public:
  std::unique_ptr<MailTransport> sender_for(const models::SenderAccount&) override {
    throw http::ServiceUnavailable(SENDING_UNAVAILABLE);
  }
};

}  // namespace

SenderPort& sender_port() {
  static UnavailableSenderPort port;
  return port;
}

}  // namespace vokmar::composer
