// Error values: every fallible operation returns an Error or a Result<T> instead of throwing.
//
// An Error carries one message. A wrapping error's message is its own description, ": ", and the
// cause's message, so the outermost caller can print the whole chain as one line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Returns an error whose message is `description: cause`.
inline Error Wrap(std::string_view description, const Error& cause) {
  std::string message(description);
  message += ": ";
  message += cause.message();
  return Error(std::move(message));
}

// A value of T or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}          // NOLINT: implicit by design
  Result(Error error) : data_(std::move(error)) {}      // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<T>(data_); }
  T& value() & { return std::get<T>(data_); }
  T&& value() && { return std::get<T>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const Error& error() const { return std::get<Error>(data_); }

 private:
  std::variant<T, Error> data_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_{""};
  bool ok_ = true;
};

using Status = Result<void>;

inline Status Ok() { return Status(); }

}  // namespace tarnwick

// Evaluates `expr` (a Status or Result); on failure returns its error from the enclosing function.
#define TW_RETURN_IF_ERROR(expr)                 \
  do {                                           \
    auto tw_status_ = (expr);                    \
    if (!tw_status_.ok()) return tw_status_.error(); \
  } while (0)
