// Decimal integers read from text: the one home of integer parsing (std::from_chars underneath, so
// no locale, no white space and no allocation), with the sign, bounds and whole-text checks that
// callers ask for, and the fixed-width digit fields of dates and times.
//
// Thread safety: pure functions.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarnwick::utils {

// Which signs may come before the digits.
enum class Signs {
  kNone,         // digits only
  kMinus,        // an optional "-"
  kPlusOrMinus,  // an optional "+" or "-" (not both: "+-1" is malformed)
};

// How a number is written and which values are taken. A "-" is never taken for an unsigned type.
template <std::integral T>
struct IntegerForm {
  Signs signs = Signs::kMinus;
  T min = std::numeric_limits<T>::min();
  T max = std::numeric_limits<T>::max();
};

// What ReadInteger found.
template <std::integral T>
struct IntegerRead {
  enum class Kind {
    kValue,       // a number within [min, max]
    kMalformed,   // no digits where the number begins, or a sign not allowed
    kOutOfRange,  // digits, but their value is outside [min, max] or beyond T
  };
  Kind kind = Kind::kMalformed;
  T value = 0;        // with kValue
  size_t length = 0;  // the characters the number takes (sign included), unless kMalformed

  bool ok() const { return kind == Kind::kValue; }
};

// The decimal number at the start of `text`; what follows it is not looked at.
template <std::integral T>
IntegerRead<T> ReadInteger(std::string_view text, const IntegerForm<T>& form = {}) {
  IntegerRead<T> out;
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && *p == '+' && form.signs == Signs::kPlusOrMinus) {
    ++p;  // from_chars takes a "-" only
    if (p != end && *p == '-') return out;
  } else if (p != end && *p == '-' && form.signs == Signs::kNone) {
    return out;
  }
  T value = 0;
  const auto [stop, ec] = std::from_chars(p, end, value);
  if (ec == std::errc::invalid_argument) return out;
  out.length = static_cast<size_t>(stop - text.data());
  if (ec == std::errc::result_out_of_range || value < form.min || value > form.max) {
    out.kind = IntegerRead<T>::Kind::kOutOfRange;
    return out;
  }
  out.kind = IntegerRead<T>::Kind::kValue;
  out.value = value;
  return out;
}

// The whole of `text` as a number: as ReadInteger, but anything after the number (however large
// the number) makes it kMalformed.
template <std::integral T>
IntegerRead<T> ReadWholeInteger(std::string_view text, const IntegerForm<T>& form = {}) {
  IntegerRead<T> read = ReadInteger(text, form);
  if (read.kind != IntegerRead<T>::Kind::kMalformed && read.length != text.size()) {
    return IntegerRead<T>{};
  }
  return read;
}

// The whole of `text` as a number within the form; nullopt for anything else.
template <std::integral T>
std::optional<T> ParseInteger(std::string_view text, const IntegerForm<T>& form = {}) {
  const IntegerRead<T> read = ReadWholeInteger(text, form);
  if (!read.ok()) return std::nullopt;
  return read.value;
}

// The value of the `width` decimal digits at `p` (a field of fixed width, as in dates), or -1 when
// one of them is not a digit. Inline and without branches per digit: the listing reads the fields
// of every object's time with it.
constexpr int64_t FixedDigits(const char* p, size_t width) {
  int64_t value = 0;
  bool bad = false;
  for (size_t i = 0; i < width; ++i) {
    const unsigned digit = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    bad |= digit > 9;
    value = value * 10 + digit;
  }
  return bad ? -1 : value;
}

}  // namespace tarnwick::utils
