#include "vokmar/core/errors.h"

#include <filesystem>
#include <new>
#include <system_error>
#include <typeinfo>

namespace vokmar::core {

std::string exception_type_name(const std::exception& e) noexcept {
  if (auto* own = dynamic_cast<const Error*>(&e)) return own->type_name();
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  if (dynamic_cast<const std::domain_error*>(&e)) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
  if (dynamic_cast<const std::length_error*>(&e)) return "ValueError";
  if (dynamic_cast<const std::overflow_error*>(&e)) return "OverflowError";
  if (dynamic_cast<const std::range_error*>(&e)) return "OverflowError";
  if (dynamic_cast<const std::bad_cast*>(&e)) return "TypeError";
  if (dynamic_cast<const std::runtime_error*>(&e)) return "RuntimeError";
  if (dynamic_cast<const std::logic_error*>(&e)) return "RuntimeError";
  return "Exception";
}

std::string exception_type_name(const std::exception_ptr& ptr) noexcept {
  if (!ptr) return "Exception";
  try {
    std::rethrow_exception(ptr);
  } catch (const std::exception& e) {
    return exception_type_name(e);
  } catch (...) {
    return "Exception";
  }
}

std::string exception_message(const std::exception_ptr& ptr) {
  if (!ptr) return "";
  try {
    std::rethrow_exception(ptr);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "";
  }
}

}  // namespace vokmar::core
