// Error values: every fallible operation returns an Error or a Result<T> instead of throwing.
//
// An Error carries one message and a kind. A wrapping error's message is its own description, ": ",
// and the cause's message, so the outermost caller can print the whole chain as one line; it keeps
// the cause's kind, so a caller that must tell "not there" from "could not read it" tests the kind
// instead of matching text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick {

// What a caller may need to tell apart; everything else is kOther.
enum class ErrorKind {
  kOther,
  kNotFound,  // the file, process or service asked for does not exist
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool IsNotFound() const { return kind_ == ErrorKind::kNotFound; }

 private:
  std::string message_;
  ErrorKind kind_;
};

// Returns an error whose message is `description: cause`, of the cause's kind.
inline Error Wrap(std::string_view description, const Error& cause) {
  std::string message(description);
  message += ": ";
  message += cause.message();
  return Error(std::move(message), cause.kind());
}

// A value of T or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : data_(std::move(error)) {}  // NOLINT: implicit by design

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
#define TW_RETURN_IF_ERROR(expr)                     \
  do {                                               \
    auto tw_status_ = (expr);                        \
    if (!tw_status_.ok()) return tw_status_.error(); \
  } while (0)

#define TW_CONCAT_INNER_(a, b) a##b
#define TW_CONCAT_(a, b) TW_CONCAT_INNER_(a, b)

// `TW_ASSIGN_OR_RETURN(auto x, ResultExpr())`: on failure returns the error from the enclosing
// function, otherwise declares `x` holding the value.
#define TW_ASSIGN_OR_RETURN(decl, expr)                                                        \
  auto TW_CONCAT_(tw_result_, __LINE__) = (expr);                                              \
  if (!TW_CONCAT_(tw_result_, __LINE__).ok()) return TW_CONCAT_(tw_result_, __LINE__).error(); \
  decl = std::move(TW_CONCAT_(tw_result_, __LINE__)).value()
