#pragma once
// /track: the public endpoints that recipients' mail clients and browsers reach, without
// credentials: the open pixel, the click redirect and the opt-out page. Their handlers run on the
// event loop and record through the tracking writer (recorder.h), so a busy database holds
// neither the loop nor more than one worker.

#include <string>

#include "vokmar/http/router.h"

namespace vokmar::tracking {

inline constexpr const char* URL_MISSING_BODY = "URL mancante";
inline constexpr const char* PIXEL_CACHE_CONTROL = "no-store, no-cache, must-revalidate";

// The page of a recorded opt-out (200) and of one that could not be recorded (503): nine lines,
// no line feed after the last.
std::string optout_page(bool recorded);

http::Router router();

}  // namespace vokmar::tracking
