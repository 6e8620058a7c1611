#include "vokmar/api/worker_pool.h"

#include <algorithm>
#include <thread>

namespace vokmar::api {

asio::thread_pool& worker_pool() {
  // Plain handlers may block on the network for seconds (IMAP, outside services): keep enough
  // threads that a few slow calls do not starve the quick ones.
  static asio::thread_pool pool(std::max(32u, 2 * std::thread::hardware_concurrency()));
  return pool;
}

void join_worker_pool() {
  worker_pool().join();
}

}  // namespace vokmar::api
