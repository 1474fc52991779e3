// Error values: every fallible operation returns an Error or a Result<T> instead of throwing.
//
// An Error carries one message, a kind and the facts of its kind. A wrapping error's message is its
// own description, ": ", and the cause's message, so the outermost caller can print the whole chain
// as one line; it keeps the cause's kind and facts, so a caller that must tell failures apart (a
// file that is not there from one that cannot be read, a time-out from a refusal) tests the kind
// instead of matching text, and a reworded message changes no decision.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick {

// What a caller may need to tell apart; everything else is kOther.
enum class ErrorKind {
  kOther,
  kNotFound,   // the file, process or service asked for does not exist
  kCancelled,  // the work was called off before it ended (its context was cancelled)
  kTimedOut,   // the work's deadline passed before it ended
  kNetwork,    // a request got no answer: the host was not found or reached, the connection failed
  kServiceError,     // the service answered with an error: http_status(), service_code()
  kMalformedAnswer,  // the service answered with something that is not what was asked for
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // The service answered `http_status` and named the error `service_code` ("" when it did not).
  static Error ServiceAnswer(std::string message, int http_status, std::string service_code) {
    Error error(std::move(message), ErrorKind::kServiceError);
    error.http_status_ = http_status;
    error.service_code_ = std::move(service_code);
    return error;
  }
  // A request to a service that got no answer, for the reason `kind` (kNetwork; kCancelled or
  // kTimedOut when it was cut short, or not sent, because its context ended).
  static Error Unanswered(std::string message, ErrorKind kind) {
    Error error(std::move(message), kind);
    error.unanswered_ = true;
    return error;
  }

  // This error with `message` in place of its own, of the same kind and facts.
  Error WithMessage(std::string message) const {
    Error error = *this;
    error.message_ = std::move(message);
    return error;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool IsNotFound() const { return kind_ == ErrorKind::kNotFound; }
  // kServiceError: the answer's HTTP status and the service's error code; otherwise 0 and "".
  int http_status() const { return http_status_; }
  const std::string& service_code() const { return service_code_; }
  // The failure is that of a request to a service that got no answer (see Unanswered).
  bool unanswered() const { return unanswered_; }

 private:
  std::string message_;
  ErrorKind kind_;
  int http_status_ = 0;
  std::string service_code_;
  bool unanswered_ = false;
};

// Returns an error whose message is `description: cause`, of the cause's kind and facts.
inline Error Wrap(std::string_view description, const Error& cause) {
  std::string message(description);
  message += ": ";
  message += cause.message();
  return cause.WithMessage(std::move(message));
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
