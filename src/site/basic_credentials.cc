/*
 * Extracts user name and password from a Basic Authorization header. ParseBasicAuthorization
 * checks the scheme, has decodeBase64 decode the rest and splits the result at a colon; a failure
 * at any step gives nullopt.
 */
#include "site/basic_credentials.h"

#include <array>
#include <cstdint>

#include "utils/ascii.h"
#include "utils/trim.h"

namespace tarnwick::site {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet: a character's index is its six-bit value, and -1 marks the other bytes. '='
// is one of those, so padding anywhere but at the end is refused.
constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

// Standard base64 with its padding; nullopt for anything else.
std::optional<std::string> decodeBase64(std::string_view text) {
  static constexpr std::array<int8_t, 256> kTable = decodeTable();
  // Empty text passes and decodes to an empty string, which the caller then refuses for lack of a
  // colon.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const int8_t value = kTable[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      // Four characters make 24 bits, and each cast keeps the low eight: "TWFu" gives 0x4D616E,
      // "Man".
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Three characters left over hold 18 bits, two bytes and two spare bits; two hold 12, one byte
  // and four spare. The shifts drop the spare bits: "TWE=" gives "Ma".
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  } else if (count == 2) {
    out.push_back(static_cast<char>(bits >> 4));
  } else if (count == 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header) {
  header = utils::TrimSpace(header);
  const size_t space = header.find(' ');
  if (space == std::string_view::npos ||
      !utils::EqualsIgnoringAsciiCase(header.substr(0, space), "Basic")) {
    return std::nullopt;
  }
  std::optional<std::string> decoded = decodeBase64(utils::TrimSpace(header.substr(space + 1)));
  if (!decoded) return std::nullopt;
  // Splits at the first colon, so a password may contain more: "ann:a:b" is user "ann" with
  // password "a:b".
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace tarnwick::site
