#pragma once
// Writes that arrive while another is being committed are committed together.
//
// Every unit of work that writes ends with a flush to disk, and the writers of the database take
// turns: researches finishing at about the same time would queue for one flush each. Here the
// first caller writes and commits; the callers that arrive meanwhile wait, and the next of them
// writes all their pieces in one unit of work. Each piece keeps its own rows together (they are
// never split over two units). When a joint unit fails, each of its pieces is written again in a
// unit of its own, so every caller gets its own outcome and no piece is lost with another's error.
//
// Blocking: call it on the worker pool, never on the event loop, and never inside an open unit of
// work.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "vokmar/db/engine.h"

namespace vokmar::research {

class GroupedWriter {
 public:
  using Piece = std::function<void(db::Session&)>;

  GroupedWriter() = default;
  // With `fail_together_when_unit_cannot_begin`, a joint unit that fails before any of its pieces
  // ran (the database stayed locked past its busy timeout) gives every piece that error at once,
  // instead of waiting on the database again in a unit for each piece.
  explicit GroupedWriter(bool fail_together_when_unit_cannot_begin)
      : fail_together_when_unit_cannot_begin_(fail_together_when_unit_cannot_begin) {}

  // Returns once `piece` is committed; throws its error (its rows are then not written). A piece
  // may run twice (a second time alone after a failed joint unit): it changes only the database.
  void write(const Piece& piece);

  // write() for a piece that gives a result: returns what its committed run gave. Like every
  // piece, `f` may run twice and must change nothing but the database.
  template <class F>
  auto write_result(F f) -> std::invoke_result_t<F&, db::Session&> {
    using R = std::invoke_result_t<F&, db::Session&>;
    static_assert(!std::is_void_v<R> && !std::is_reference_v<R>, "write() takes a piece without a result");
    std::optional<R> result;
    write([&](db::Session& s) {
      result.reset();
      result.emplace(f(s));
    });
    return std::move(*result);
  }

  // write() for several pieces at once, queued together: returns each piece's outcome (null
  // when committed, else its error) in the order given. A caller that gathered pieces itself
  // (without a thread for each) hands them over in one call.
  std::vector<std::exception_ptr> write_all(const std::vector<Piece>& pieces);

  // Callers waiting for the next joint unit (tests look at it).
  std::size_t waiting() const;

 private:
  struct Pending {
    const Piece* piece;
    bool done = false;
    std::exception_ptr error;
  };
  void write_batch(const std::vector<Pending*>& batch) const;
  // Writes what is queued until every piece of `mine` is done; `lock` holds mu_.
  void run_until_done(std::unique_lock<std::mutex>& lock, const std::vector<Pending*>& mine);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pending*> queue_;
  bool writing_ = false;
  bool fail_together_when_unit_cannot_begin_ = false;
};

// The writer shared by every research of the process and by the preparation runs (their claims,
// drafts and outcomes): all of them commit together.
GroupedWriter& research_writer();

}  // namespace vokmar::research
