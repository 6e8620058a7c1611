#pragma once
// Whether the process has begun to close. Shutdown sets it once, first thing; from then on no
// model call, search or mail step of a request or a run starts: the work already waiting on a
// peer is left to end or to be left behind, and nothing new is sent out. Any thread may read it.

namespace vokmar::core {

void begin_closing() noexcept;
bool closing() noexcept;
// Forgets the closing (tests: a fresh process).
void reset_closing_for_testing() noexcept;

// Throws the cancellation (see cancellation.h) when the process is closing: a call that would
// start now is not made.
void refuse_when_closing();

}  // namespace vokmar::core
