/*
 * Keeps one process-wide atomic flag that shutdown sets and refuse_when_closing() turns into an
 * exception.
 */
#include "vokmar/core/closing.h"

#include <atomic>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace vokmar::core {

namespace {

// Being function-local, the flag is initialised by its first use, whatever the order of static
// initialisation.
std::atomic<bool>& closing_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

void begin_closing() noexcept { closing_flag().store(true); }

bool closing() noexcept { return closing_flag().load(); }

void reset_closing_for_testing() noexcept { closing_flag().store(false); }

void refuse_when_closing() {
  if (closing()) throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace vokmar::core
