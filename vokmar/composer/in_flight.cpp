#include "vokmar/composer/in_flight.h"

#include <openssl/evp.h>

#include <initializer_list>

#include "vokmar/core/errors.h"

namespace vokmar::composer {
namespace {

// A digest of the fields, each preceded by its length so that no two field lists run together
// into the same input. Bodies may be large; the set keeps only 32 bytes per send.
std::string digest(std::initializer_list<std::string_view> fields) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw core::Error("digest unavailable");
  for (std::string_view f : fields) {
    const std::string length = std::to_string(f.size()) + ":";
    EVP_DigestUpdate(ctx.get(), length.data(), length.size());
    EVP_DigestUpdate(ctx.get(), f.data(), f.size());
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &n) != 1) throw core::Error("digest unavailable");
  return std::string(reinterpret_cast<const char*>(out), n);
}

}  // namespace

std::unique_ptr<InFlightSends::Ticket> InFlightSends::try_begin(std::string_view mailbox_id, std::string_view to_email,
                                                                std::string_view subject, std::string_view body_html,
                                                                std::string_view body_plain) {
  std::string key = digest({mailbox_id, to_email, subject, body_html, body_plain});
  std::lock_guard lock(mu_);
  if (!keys_.insert(key).second) return nullptr;
  return std::make_unique<Ticket>(*this, std::move(key));
}

std::size_t InFlightSends::size() const {
  std::lock_guard lock(mu_);
  return keys_.size();
}

void InFlightSends::end(const std::string& key) {
  std::lock_guard lock(mu_);
  keys_.erase(key);
}

InFlightSends& in_flight_sends() {
  static InFlightSends sends;
  return sends;
}

}  // namespace vokmar::composer
