#pragma once
// One way to fail: a routine returns its value, or a Failure that carries the
// system's error code (0 when the system reported none) and the words that
// tell the user what went wrong. The caller decides where those words go.
#include <string>
#include <utility>
#include <variant>

namespace velkora {

struct Failure {
  int code = 0;
  std::string text;
  // The endpoint the text is about, when the text does not name it (an
  // endpoint that could not be opened, told in the system's words alone).
  std::string path = {};
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }

  T& Value() & { return std::get<0>(state_); }
  const T& Value() const& { return std::get<0>(state_); }
  T&& Value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }

  const Failure& Error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// A step that yields nothing but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(std::move(failure)), failed_(true) {}

  bool Ok() const { return !failed_; }
  explicit operator bool() const { return Ok(); }
  const Failure& Error() const { return failure_; }

 private:
  Failure failure_;
  bool failed_ = false;
};

}  // namespace velkora
