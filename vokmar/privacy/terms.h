#pragma once
// The installation's private terms as draft generation reads them: once per draft, before the
// first model call, straight from the database (nothing is cached, so a term added or removed
// takes effect from the next draft).

#include <string>
#include <vector>

namespace vokmar::privacy {

// Every stored term, trimmed, blank ones left out, in the order the database returns the rows
// (none is requested); duplicates are kept. Read in a unit of work of its own, committed rows
// only. A database failure propagates: generation never falls back to an empty list.
// Blocking: call it off the event loop.
std::vector<std::string> load_custom_privacy_terms();

// The custom terms of one draft: none, without touching the database, while privacy
// tokenization is switched off; otherwise load_custom_privacy_terms().
std::vector<std::string> custom_privacy_terms_for_draft(bool privacy_tokenization_enabled);

}  // namespace vokmar::privacy
