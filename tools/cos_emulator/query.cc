/*
 * Splits a request target at the first question mark and its query at each ampersand, and looks
 * parameters up by name.
 */
#include "cos_emulator/query.h"

#include "utils/percent_encoding.h"

namespace tarnwick::cos_emulator {

Target ParseTarget(std::string_view target) {
  Target out;
  size_t question = target.find('?');
  out.path = utils::PercentDecodeLenient(target.substr(0, question), false);
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  size_t pos = 0;
  while (pos < query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(pos, end - pos);
    if (!item.empty()) {
      size_t eq = item.find('=');
      // Splitting comes before decoding, so %26 and %3D stay inside a name or value. Only the
      // first = separates: a=b=c gives the value b=c.
      std::string_view name = item.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
      out.params.emplace_back(utils::PercentDecodeLenient(name, true),
                              utils::PercentDecodeLenient(value, true));
    }
    pos = end + 1;
  }
  return out;
}

// The pointer refers into `params` and is valid only while that stays unchanged.
const std::string* FindParam(const Params& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return &value;
  }
  return nullptr;
}

}  // namespace tarnwick::cos_emulator
