#pragma once
// Running one call on a thread of its own with a large stack, for recursive library code fed
// deeply nested input. The calling thread waits; the call's exception is rethrown to it.

#include <cstddef>
#include <functional>

namespace vokmar::core::mail_client {

// Address space reserved for the stack; pages are only backed once touched.
inline constexpr std::size_t LARGE_STACK_BYTES = std::size_t(1) << 30;

void run_on_large_stack(const std::function<void()>& fn, std::size_t stack_bytes = LARGE_STACK_BYTES);

}  // namespace vokmar::core::mail_client
