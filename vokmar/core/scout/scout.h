#pragma once
// The scout core in one header: its records and ports, the in-memory domain cache, the two page
// fetchers (network and dry run), the address classification, the contacts of one site and their
// de-duplication, the domain rules, the tag stripper and one whole scout run. Callers outside
// the core include this header for any of these names:
//   CandidateCompany, DomainCacheEntry, DomainCachePort, EnrichmentProvider, ExtractedContact,
//   FetchedPage, InMemoryDomainCache, MockFetcher, PageFetcher, ScoutParams, ScoutProgress,
//   SearchPort, SiteFetcher, classify_email_kind, dedupe_by_email, domain_of_email, domain_of_url,
//   extract_contacts, normalize_domain, registrable_domain, run_scout_core, strip_tags.

#include "vokmar/core/scout/cache.h"         // InMemoryDomainCache
#include "vokmar/core/scout/contacts.h"      // dedupe_by_email
#include "vokmar/core/scout/domains.h"       // domain_of_email, domain_of_url, normalize_domain, registrable_domain
#include "vokmar/core/scout/engine.h"        // run_scout_core
#include "vokmar/core/scout/engine_ports.h"  // SearchPort
#include "vokmar/core/scout/extract.h"       // extract_contacts
#include "vokmar/core/scout/fetcher.h"       // SiteFetcher
#include "vokmar/core/scout/mock_fetcher.h"  // MockFetcher
#include "vokmar/core/scout/page_text.h"     // strip_tags
#include "vokmar/core/scout/recognition.h"   // classify_email_kind
#include "vokmar/core/scout/types.h"         // the records and ports
