#pragma once
// The scout routes mounted under /api/scout: the runs, a run's contacts (whole, counted, paged),
// their inclusion or exclusion, the deletion of a run and the export of its included contacts.
// Scout runs belong to no campaign and no operator; the session gate of /api covers them.
// Handlers that touch the run registry run on the event loop and hand their database work to
// the worker pool; the others run on the worker pool.

#include "vokmar/http/router.h"

namespace vokmar::scout {

http::Router router();

}  // namespace vokmar::scout
