#pragma once
// A value or an error text. The engine answers failures with values, not
// exceptions; this is the carrier for the few operations that must say why.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace oskel::base {

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

// A value or an error; the error type is `Error` unless a caller needs a
// richer one.
template <class T, class E = Error>
class [[nodiscard]] Expected {
 public:
  Expected(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// For operations that only succeed or fail.
using Status = Expected<std::monostate>;
inline Status okStatus() {
  return Status(std::monostate{});
}

}  // namespace oskel::base
