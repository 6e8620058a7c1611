#pragma once
// The first answer to SIGTERM and SIGINT, from the process's first steps until the event loop's
// signal set takes them over: the request is only noted, and start-up stops after the step under
// way instead of the process dying half-way through it.

namespace vokmar::app {

// Installs the noting handlers (async-signal-safe; any number of times).
void install_early_stop_handlers() noexcept;
// True once SIGTERM or SIGINT arrived under those handlers.
bool stop_requested() noexcept;
// Gives both signals their default action back; a request noted meanwhile is raised again, so a
// command that does not serve ends as the signal asked.
void restore_default_stop_handlers() noexcept;

}  // namespace vokmar::app
