#pragma once
// Asio coroutines. g++ 12 reports -Wmismatched-new-delete for Asio's coroutine frames, which
// recycle their memory through a matching operator new/delete pair of their own (a known false
// report of that compiler); the warning is turned off for every file that uses them.

#include <boost/asio/awaitable.hpp>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
