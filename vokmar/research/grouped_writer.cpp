#include "vokmar/research/grouped_writer.h"

namespace vokmar::research {

void GroupedWriter::write(const Piece& piece) {
  Pending mine{&piece};
  std::unique_lock lock(mu_);
  queue_.push_back(&mine);
  run_until_done(lock, {&mine});
  lock.unlock();
  if (mine.error) std::rethrow_exception(mine.error);
}

std::vector<std::exception_ptr> GroupedWriter::write_all(const std::vector<Piece>& pieces) {
  std::vector<Pending> mine;
  mine.reserve(pieces.size());
  for (const Piece& p : pieces) mine.push_back(Pending{&p});
  std::vector<Pending*> refs;
  refs.reserve(mine.size());
  for (Pending& m : mine) refs.push_back(&m);
  std::unique_lock lock(mu_);
  queue_.insert(queue_.end(), refs.begin(), refs.end());
  run_until_done(lock, refs);
  lock.unlock();
  std::vector<std::exception_ptr> errors;
  errors.reserve(mine.size());
  for (Pending& m : mine) errors.push_back(m.error);
  return errors;
}

void GroupedWriter::run_until_done(std::unique_lock<std::mutex>& lock, const std::vector<Pending*>& mine) {
  auto all_done = [&mine] {
    for (const Pending* p : mine)
      if (!p->done) return false;
    return true;
  };
  while (!all_done()) {
    if (writing_) {
      cv_.wait(lock);
      continue;
    }
    // Nobody is writing: this caller writes everything queued so far (its own pieces included).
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
}

std::size_t GroupedWriter::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void GroupedWriter::write_batch(const std::vector<Pending*>& batch) const {
  if (batch.size() > 1) {
    bool begun = false;
    try {
      db::session_scope([&](db::Session& s) {
        begun = true;
        for (Pending* p : batch) (*p->piece)(s);
      });
      return;
    } catch (...) {
      // Rolled back whole: each piece is tried again alone below.
      if (!begun && fail_together_when_unit_cannot_begin_) {
        for (Pending* p : batch) p->error = std::current_exception();
        return;
      }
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
