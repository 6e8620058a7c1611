#pragma once
// How the tracking endpoints write: every recording is a piece of the tracking writer (a grouped
// writer), handed over from the event loop without holding a thread while it waits.
//
// Recordings that arrive while a unit is being written are gathered on the loop and handed to the
// worker pool together, as the pieces of the next unit: one commit for all of them, each piece's
// read and insert kept together inside it. At most one unit of tracking writes is on the pool at
// any time, so a database that stays busy keeps one worker, not the whole pool; the requests
// waiting behind it wait on the loop, which goes on serving everything else.

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vokmar/db/engine.h"
#include "vokmar/research/grouped_writer.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::tracking {

// The grouped writer of every tracking recording of the process.
research::GroupedWriter& tracking_writer();

// Runs `piece` in the next unit of work of the tracking writer and resumes the caller once that
// unit has committed; rethrows the piece's error when it could not be written (nothing of it is
// then stored). Like every piece of a grouped writer, `piece` may run twice (alone after a failed
// joint unit) and must change nothing but the database. `committed`, when given, runs once on the
// worker right after the unit committed with the piece in it (never when the piece failed): the
// log lines that follow a recording are written there, off the event loop. Call it on an event
// loop.
boost::asio::awaitable<void> record(research::GroupedWriter::Piece piece, std::function<void()> committed = {});

// record() for a piece that gives a result: returns what its committed run gave, after
// `committed` (when given) has been called with it on the worker.
template <class R>
boost::asio::awaitable<R> record_result(std::function<R(db::Session&)> f,
                                        std::function<void(const R&)> committed = {}) {
  auto result = std::make_shared<std::optional<R>>();
  // Named before the co_await: g++ 12 may destroy a temporary of a co_await expression twice.
  research::GroupedWriter::Piece piece = [f = std::move(f), result](db::Session& s) {
    result->reset();
    result->emplace(f(s));
  };
  std::function<void()> then;
  if (committed) then = [committed = std::move(committed), result] { committed(**result); };
  co_await record(std::move(piece), std::move(then));
  co_return std::move(**result);
}

}  // namespace vokmar::tracking
