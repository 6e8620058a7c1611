#pragma once
// Error hierarchy shared by every area. Each error type carries a stable name that logs and
// operator-facing texts use; typeid names are never printed.

#include <exception>
#include <stdexcept>
#include <string>

namespace vokmar::core {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* type_name() const noexcept { return "Error"; }
};

// Declares an error type `Name` deriving from `Base` whose type_name() is "Name".
#define VOKMAR_DECLARE_ERROR(Name, Base)                                 \
  class Name : public Base {                                             \
    using vokmar_base_type = Base;                                       \
   public:                                                               \
    using vokmar_base_type::vokmar_base_type;                            \
    const char* type_name() const noexcept override { return #Name; }    \
  }

// Invalid argument or value.
VOKMAR_DECLARE_ERROR(ValueError, Error);
// A key or name that is not held.
VOKMAR_DECLARE_ERROR(LookupError, Error);
// A file-system or other operating-system failure.
VOKMAR_DECLARE_ERROR(OSError, Error);

// Stable name of any exception: our own errors give their declared name, standard ones a fixed
// name of their family, anything else "Exception".
std::string exception_type_name(const std::exception& e) noexcept;
// Name of the exception held by `ptr`, or "Exception" for a non-std exception.
std::string exception_type_name(const std::exception_ptr& ptr) noexcept;
// The text of the exception held by `ptr`; empty for a non-std exception or none.
std::string exception_message(const std::exception_ptr& ptr);

}  // namespace vokmar::core
