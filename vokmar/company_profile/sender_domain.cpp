#include "vokmar/company_profile/sender_domain.h"

#include <optional>

#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::company_profile {

std::string sender_domain(std::string_view website) {
  std::string_view raw = core::text::strip(website);
  if (raw.empty()) return {};
  // Without "//" the split would take "example.it/x" for a path and find no host.
  std::string candidate = raw.find("//") != std::string_view::npos ? std::string(raw) : "//" + std::string(raw);
  std::optional<core::url::SplitResult> split = core::url::urlsplit(candidate);
  if (!split) return {};
  std::string domain = core::url::hostname(split->netloc);
  if (domain.starts_with("www.")) domain.erase(0, 4);
  return domain;
}

}  // namespace vokmar::company_profile
