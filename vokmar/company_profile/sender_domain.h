#pragma once
// The bare domain of the sender company's web site, as the operator typed it (a URL or a bare
// host name): the real value of the sender-domain placeholder of draft generation.

#include <string>
#include <string_view>

namespace vokmar::company_profile {

// The host of `website`, lower-cased, without a leading "www." (removed once), or the empty
// text when no host can be taken from it. A value without "//" is read as an authority
// ("Example.it:8080/x" gives "example.it"); otherwise the scheme and authority are split the way
// Python's urlsplit does, including its refusals (unbalanced or misplaced brackets, a bracketed
// host that is no IPv6 or IPvFuture literal, non-ASCII characters that NFKC turns into URL
// delimiters), which give the empty text here.
std::string sender_domain(std::string_view website);

}  // namespace vokmar::company_profile
