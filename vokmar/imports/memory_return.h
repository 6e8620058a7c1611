#pragma once
// Giving back to the system the memory a large blocking job freed.
//
// Each worker thread allocates from a malloc arena of its own, and memory freed inside an arena
// stays with the process: after a 100,000-row import a worker keeps some 150 MiB it no longer
// uses, and each worker that runs an import keeps its own. A job that may be large holds a
// ReturnMemoryAfterJob declared before everything it allocates, so that its destructor runs
// after they are all freed:
//
//   imports::ReturnMemoryAfterJob give_back;
//   auto result = ingest_file(...);
//   give_back.note_rows(result.valid.size() + result.rejected.size());

#include <cstddef>

namespace vokmar::imports {

// From this many rows a job's freed memory is handed back (a few milliseconds of work).
inline constexpr std::size_t LARGE_JOB_ROWS = 10000;

class ReturnMemoryAfterJob {
 public:
  ReturnMemoryAfterJob() = default;
  ~ReturnMemoryAfterJob();
  ReturnMemoryAfterJob(const ReturnMemoryAfterJob&) = delete;
  ReturnMemoryAfterJob& operator=(const ReturnMemoryAfterJob&) = delete;

  // The job handled `rows` rows: at LARGE_JOB_ROWS or more, its memory is given back at the end.
  void note_rows(std::size_t rows) {
    if (rows >= LARGE_JOB_ROWS) large_ = true;
  }
  bool large() const { return large_; }

 private:
  bool large_ = false;
};

// Hands every arena's free memory back to the system now; the number of times this process did
// (for tests).
void return_free_memory();
std::size_t memory_returns();

}  // namespace vokmar::imports
