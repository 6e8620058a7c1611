#pragma once
// The message of the exception a call throws, or "<no error>".

#include <exception>
#include <functional>
#include <string>

namespace vokmar::testing {

inline std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace vokmar::testing
