/*
 * Runs a callback on a new pthread and hands its exception back through a Call on the waiting
 * caller's stack.
 */
#include "vokmar/core/mail_client/large_stack.h"

#include <pthread.h>

#include <exception>
#include <system_error>

namespace vokmar::core::mail_client {

namespace {

struct Call {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

void* trampoline(void* arg) {
  auto* call = static_cast<Call*>(arg);
  try {
    (*call->fn)();
  } catch (...) {
    // An exception escaping the thread's start function would terminate the process.
    call->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void run_on_large_stack(const std::function<void()>& fn, std::size_t stack_bytes) {
  Call call{&fn, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // pthread functions return their error code, so rc feeds the system_error directly.
  if (rc == 0) rc = pthread_create(&thread, &attr, &trampoline, &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start a parsing thread");
  // The thread writes to call, so it must end before call is read or destroyed.
  pthread_join(thread, nullptr);
  if (call.error) std::rethrow_exception(call.error);
}

}  // namespace vokmar::core::mail_client
