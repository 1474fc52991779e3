// Request targets of the emulator: percent-decoding and query-string splitting.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::cos_emulator {

using Params = std::vector<std::pair<std::string, std::string>>;

// A request target split into its decoded path and decoded query parameters, in request order.
// A parameter without '=' has the empty value; in query text '+' is a blank, and a malformed
// escape is kept as it stands (as the service reads them).
struct Target {
  std::string path;
  Params params;
};
Target ParseTarget(std::string_view target);

// The value of the first parameter named `name`, or nullptr.
const std::string* FindParam(const Params& params, std::string_view name);

}  // namespace tarnwick::cos_emulator
