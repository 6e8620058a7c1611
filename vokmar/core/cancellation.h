#pragma once
// The error a cancelled asynchronous operation ends with. A cancellation is never a failure of the
// work it stopped: whoever catches failures lets it go on.

#include <exception>

namespace vokmar::core {

// True for a boost::system::system_error carrying asio's operation_aborted; false for every other
// error and for none.
bool is_cancellation(const std::exception_ptr& error) noexcept;

}  // namespace vokmar::core
