#pragma once
// When the reading of one site may stop early: the fetcher asks the predicate after every page,
// and it answers true once the pages read so far give enough contacts (two personal addresses,
// or one personal address and one generic mailbox; one personal address in people mode). It
// counts with the very extraction that produces the site's final contacts, page by page and
// without logging, and remembers each page's contacts so that no page is extracted twice.

#include <vector>

#include "vokmar/core/scout/engine_constants.h"
#include "vokmar/core/scout/types.h"

namespace vokmar::core::scout {

// A page really read: status 200 with HTML.
bool _is_usable_page(const FetchedPage& page) noexcept;
// The pages really read, in their order.
std::vector<FetchedPage> _usable_pages(const std::vector<FetchedPage>& pages);

// The stop predicate of one reading of `company`'s site, with a memo of its own. A page equal to
// the one remembered under its address (address, status and HTML) reuses its contacts; any other
// is extracted and replaces it. Synchronous; an extraction error passes through.
ShouldStop _should_stop_for(const CandidateCompany& company, int personal_needed = _EARLY_STOP_PERSONAL);

}  // namespace vokmar::core::scout
