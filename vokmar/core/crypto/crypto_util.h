#pragma once
// Small building blocks shared by the cryptographic code: the secure random source, wiping of
// key material and a constant-time comparison.

#include <cstddef>
#include <string>
#include <string_view>

namespace vokmar::core::crypto {

// `n` bytes from the operating system's cryptographically secure random source.
// Throws core::Error when the source fails (it never returns weaker bytes).
std::string random_bytes(std::size_t n);

// Overwrites the bytes of `s` in a way the compiler cannot drop, then empties it.
void secure_wipe(std::string& s) noexcept;

// True when `a` and `b` are equal. The time taken depends only on the lengths, never on where
// the two values differ.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

// Holds key material and wipes it when dropped.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { secure_wipe(o.bytes_); }
  SecretBytes& operator=(const SecretBytes& o) {
    if (this != &o) {
      secure_wipe(bytes_);
      bytes_ = o.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      secure_wipe(bytes_);
      bytes_ = std::move(o.bytes_);
      secure_wipe(o.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { secure_wipe(bytes_); }

  const std::string& bytes() const noexcept { return bytes_; }
  std::string_view view() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }

 private:
  std::string bytes_;
};

}  // namespace vokmar::core::crypto
