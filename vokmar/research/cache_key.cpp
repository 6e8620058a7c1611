#include "vokmar/research/cache_key.h"

#include <openssl/evp.h>

#include "vokmar/core/errors.h"
#include "vokmar/core/ingestion/prospect_company.h"
#include "vokmar/core/text/text.h"

namespace vokmar::research {

namespace {

std::string folded(std::string_view s) { return std::string(core::text::strip(core::text::lower(s))); }

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw core::Error("SHA-256 failed");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::string cache_key(std::string_view company_name, std::string_view full_name, std::string_view email) {
  const std::string company = folded(core::ingestion::prospect_company::effective_company(company_name));
  std::string joined = company + "|" + folded(full_name);
  if (company.empty()) {
    joined += '|';
    joined += folded(email);
  }
  return core::text::hex(sha256(joined)).substr(0, 16);
}

}  // namespace vokmar::research
