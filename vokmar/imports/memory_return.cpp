#include "vokmar/imports/memory_return.h"

#include <malloc.h>

#include <atomic>

namespace vokmar::imports {

namespace {
std::atomic<std::size_t> g_returns{0};
}

void return_free_memory() {
  // Every arena, not only the calling thread's: the job's rows may have been freed on another.
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
  g_returns.fetch_add(1, std::memory_order_relaxed);
}

std::size_t memory_returns() { return g_returns.load(std::memory_order_relaxed); }

ReturnMemoryAfterJob::~ReturnMemoryAfterJob() {
  if (large_) return_free_memory();
}

}  // namespace vokmar::imports
