#include "vokmar/research/grouped_writer.h"

namespace vokmar::research {

void GroupedWriter::write(const Piece& piece) {
  Pending mine{&piece};
  std::unique_lock lock(mu_);
  queue_.push_back(&mine);
  while (!mine.done) {
    if (writing_) {
      cv_.wait(lock);
      continue;
    }
    // Nobody is writing: this caller writes everything queued so far (its own piece included).
    writing_ = true;
    std::vector<Pending*> batch;
    batch.swap(queue_);
    lock.unlock();
    write_batch(batch);
    lock.lock();
    for (Pending* p : batch) p->done = true;
    writing_ = false;
    cv_.notify_all();
  }
  lock.unlock();
  if (mine.error) std::rethrow_exception(mine.error);
}

std::size_t GroupedWriter::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void GroupedWriter::write_batch(const std::vector<Pending*>& batch) {
  if (batch.size() > 1) {
    try {
      db::session_scope([&](db::Session& s) {
        for (Pending* p : batch) (*p->piece)(s);
      });
      return;
    } catch (...) {
      // Rolled back whole: each piece is tried again alone below.
    }
  }
  for (Pending* p : batch) {
    try {
      db::session_scope([&](db::Session& s) { (*p->piece)(s); });
    } catch (...) {
      p->error = std::current_exception();
    }
  }
}

GroupedWriter& research_writer() {
  static GroupedWriter writer;
  return writer;
}

}  // namespace vokmar::research
