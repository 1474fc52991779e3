// Percent-encoding and -decoding of URL paths, query strings, form bodies and signed texts.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::utils {

// The bytes an encoder keeps as they are: the ASCII letters and digits and the given punctuation.
class KeptBytes {
 public:
  constexpr explicit KeptBytes(std::string_view punctuation) : kept_{} {
    for (int c = 0; c < 256; ++c) {
      kept_[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    for (char c : punctuation) kept_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(unsigned char c) const { return kept_[c]; }

 private:
  std::array<bool, 256> kept_;
};

// Appends `text` with every byte outside `keep` written as %XX (upper-case hexadecimal).
void AppendPercentEncoded(std::string& out, std::string_view text, const KeptBytes& keep);
std::string PercentEncode(std::string_view text, const KeptBytes& keep);

// Decodes %XX escapes; with `plus_is_space` (query and form text) "+" becomes a blank. Returns
// nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);

// As PercentDecode, but a "%" not followed by two hexadecimal digits is kept as it stands, the
// way a lenient server reads what it is sent.
std::string PercentDecodeLenient(std::string_view text, bool plus_is_space);

}  // namespace tarnwick::utils
