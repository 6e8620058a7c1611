/*
 * Keeps the latest stop signal in one flag that the handler writes and the other functions read.
 */
#include "vokmar/app/early_stop.h"

#include <csignal>

namespace vokmar::app {

namespace {

volatile std::sig_atomic_t noted_signal = 0;

extern "C" void note_stop_request(int sig) { noted_signal = sig; }

}  // namespace

void install_early_stop_handlers() noexcept {
  struct sigaction action {};
  action.sa_handler = note_stop_request;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool stop_requested() noexcept { return noted_signal != 0; }

void restore_default_stop_handlers() noexcept {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  // Raised only once the default action is back: under the noting handler it would just be noted
  // again.
  if (noted_signal != 0) std::raise(noted_signal);
}

}  // namespace vokmar::app
