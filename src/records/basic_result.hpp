/*
 * Holds either a value or an error in one variant, whose index tells which. Callers test ok()
 * before they read, and derived types expose the error through the protected accessors.
 */
#pragma once
// The value-or-error machinery that Result and json::JsonResult share; each
// says for itself how its error is read.

#include <utility>
#include <variant>

namespace tw {

template <typename T, typename E>
class [[nodiscard]] BasicResult {
 public:
  BasicResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  BasicResult(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the value of a failed result throws std::bad_variant_access; the operators below go
  // through here and do the same.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 protected:
  E& stored_error() & { return std::get<1>(state_); }
  const E& stored_error() const& { return std::get<1>(state_); }
  E&& stored_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

}  // namespace tw
