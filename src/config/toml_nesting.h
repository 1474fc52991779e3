// A pre-parse bound on how deeply a TOML text nests tables and arrays.
//
// The TOML parser descends recursively into dotted keys, table headers, inline tables and arrays,
// so a hostile file of tens of thousands of levels overflows the stack. This scan is iterative
// and runs before the parser: it counts the levels that each key and value would open (every dot
// of a dotted key or table header, every inline table, every array) and refuses the text once
// any of them goes deeper than the limit.
//
// Thread safety: pure function, safe from any thread.
#pragma once

#include <string_view>

#include "utils/error.h"

namespace tarnwick::config {

inline constexpr int kMaxTomlNesting = 64;

// Ok when nothing in `text` nests deeper than kMaxTomlNesting; otherwise
// "toml: 第 L 行第 C 列: 嵌套超过 64 层" at the first place that does. Text that is not valid TOML
// is left for the parser to report, as long as it does not nest too deeply.
Status CheckTomlNesting(std::string_view text);

}  // namespace tarnwick::config
