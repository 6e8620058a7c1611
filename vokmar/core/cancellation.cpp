/*
 * Rethrows the stored exception to examine its type and code; the catch-all keeps any other
 * exception from leaving a noexcept function.
 */
#include "vokmar/core/cancellation.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace vokmar::core {

bool is_cancellation(const std::exception_ptr& error) noexcept {
  // Rethrowing a null pointer is undefined behaviour.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace vokmar::core
