#pragma once
// The scout routes mounted under /api/scout: the runs, a run's contacts (whole, counted, paged)
// and the export of its included contacts. Scout runs belong to no campaign and no operator;
// the session gate of /api covers them. Every handler here only reads the database and runs on
// the worker pool.

#include "vokmar/http/router.h"

namespace vokmar::scout {

http::Router router();

}  // namespace vokmar::scout
