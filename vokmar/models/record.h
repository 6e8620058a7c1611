#pragma once
// Conventions shared by every table record: identifiers, the clock, instants leaving the system,
// required columns, and the per-table lists of indexed and unique columns.
//
// A record is a plain struct described with BOOST_DESCRIBE_STRUCT, the primary key first. Its
// defaults are member initialisers, so they are filled when the record is built, never by SQL.
// Column types: std::string, std::int64_t, double, bool, core::DateTime (an instant) are NOT NULL
// columns with a default; Required<X> is NOT NULL without a default (unset, the database refuses
// the row); std::optional<X> is nullable unless the table lists it in `legacy_nullable` (created
// NOT NULL, but upgraded databases may hold NULL there, so it is read as optional).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vokmar/core/errors.h"
#include "vokmar/core/time.h"

namespace vokmar::models {

using core::DateTime;

// A required column read before it was given a value.
VOKMAR_DECLARE_ERROR(MissingColumnError, core::ValueError);

// New random identifier: a version-4 UUID in canonical lower-case form (36 characters).
std::string new_uuid();
// Current instant in UTC with the zone attached, microsecond resolution.
DateTime now();
// The outward form of an instant: a naive value gets UTC attached, an aware one is unchanged.
std::optional<DateTime> utc_out(const std::optional<DateTime>& value);
DateTime utc_out(const DateTime& value);

namespace detail {
// While one of these lives on a thread, new_uuid() gives the empty text and now() the epoch:
// a record built only to receive a stored row skips drawing an identifier and reading the clock
// for defaults that the row overwrites anyway.
class StoredRowDefaults {
 public:
  StoredRowDefaults() noexcept;
  ~StoredRowDefaults();
  StoredRowDefaults(const StoredRowDefaults&) = delete;
  StoredRowDefaults& operator=(const StoredRowDefaults&) = delete;
};
}  // namespace detail

// A NOT NULL column without default. Unset, it is written as NULL, which the database refuses.
template <typename T>
class Required {
 public:
  Required() = default;
  Required(const T& v) : v_(v) {}
  Required(T&& v) : v_(std::move(v)) {}
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Required> &&
             !std::is_same_v<std::remove_cvref_t<U>, T>)
  Required(U&& u) : v_(T(std::forward<U>(u))) {}

  bool has_value() const { return v_.has_value(); }
  const std::optional<T>& optional() const { return v_; }
  const T& get() const {
    if (!v_) throw MissingColumnError("required column has no value");
    return *v_;
  }
  T& get() {
    if (!v_) throw MissingColumnError("required column has no value");
    return *v_;
  }
  operator const T&() const { return get(); }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Required>)
  Required& operator=(U&& u) {
    v_ = T(std::forward<U>(u));
    return *this;
  }
  void reset() { v_.reset(); }
  // Gives the column a value-initialised value and returns it, to be filled in place.
  T& emplace() { return v_.emplace(); }

  bool operator==(const Required&) const = default;
  // Not for another Required: checking that constraint would instantiate this very operator again.
  template <typename U>
    requires(!std::is_same_v<U, Required>) && std::equality_comparable_with<T, U>
  bool operator==(const U& other) const {
    return v_.has_value() && *v_ == other;
  }

 private:
  std::optional<T> v_;
};

// A list of column names, for a record's `indexed`, `unique` and `legacy_nullable` members.
template <typename... S>
constexpr auto columns(S... names) {
  return std::array<std::string_view, sizeof...(S)>{std::string_view(names)...};
}

// One index over several columns, in the given order; a query that reads only these columns
// (and the rowid) is answered from the index alone.
struct CompositeIndex {
  static constexpr std::size_t MAX_COLUMNS = 6;
  std::array<std::string_view, MAX_COLUMNS> names{};
  std::size_t size = 0;
};
template <typename... S>
  requires(sizeof...(S) >= 2 && sizeof...(S) <= CompositeIndex::MAX_COLUMNS)
constexpr CompositeIndex composite(S... names) {
  return CompositeIndex{{std::string_view(names)...}, sizeof...(S)};
}
// The composite indexes of a record, for its `composite_indexes` member.
template <typename... C>
constexpr auto composites(C... indexes) {
  return std::array<CompositeIndex, sizeof...(C)>{indexes...};
}

}  // namespace vokmar::models
