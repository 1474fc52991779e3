#include "service/command_text.h"

#include "utils/integer_text.h"
#include "utils/trim.h"

namespace tarnwick::service {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::vector<std::string> SplitString(std::string_view text, char sep) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The views point into `text`, so it must outlive them.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    // Trailing blanks bring i to the end with i == start, and no empty field is added.
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

std::vector<std::string> TrimmedLines(std::string_view output) {
  // Blank output gives one empty string, not an empty list, so callers test for blank output
  // first.
  return SplitString(utils::TrimSpace(output), '\n');
}

std::optional<int> ParseDecimal(std::string_view text) {
  return utils::ParseInteger<int>(text, {.signs = utils::Signs::kPlusOrMinus});
}

}  // namespace tarnwick::service
