#pragma once
// Runs the HTTP event loop on the calling thread until it runs out of work or is stopped, like
// io_context::run. While results of the worker pool are due back, the loop waits for them a
// moment without sleeping: under load a result comes back within microseconds, and waking a
// sleeping loop costs more than the whole hand-over.

#include <boost/asio/io_context.hpp>

namespace vokmar::runtime {

void run_event_loop(boost::asio::io_context& loop);

}  // namespace vokmar::runtime
