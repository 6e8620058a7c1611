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

  // Callers waiting for the next joint unit (tests look at it).
  std::size_t waiting() const;

 private:
  struct Pending {
    const Piece* piece;
    bool done = false;
    std::exception_ptr error;
  };
  static void write_batch(const std::vector<Pending*>& batch);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pending*> queue_;
  bool writing_ = false;
};

// The writer shared by every research of the process and by the preparation runs (their claims,
// drafts and outcomes): all of them commit together.
GroupedWriter& research_writer();

}  // namespace vokmar::research
