#pragma once
// /api/prospects: the address-book router: the import of a file of the input directory, and the
// deletion of one contact, which passes the exclusive-access check for destructive actions first.

#include "vokmar/http/router.h"

namespace vokmar::prospects {

inline constexpr const char* PROSPECT_NOT_FOUND_DETAIL = "Prospect non trovato";

http::Router router();

}  // namespace vokmar::prospects
