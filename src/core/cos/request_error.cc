/*
 * Puts the request's URL in front of the failure's message and keeps its kind.
 */
#include "core/cos/request_error.h"

#include <fmt/format.h>

namespace tarnwick::core {

Error RequestError(std::string_view url, const Error& cause) {
  return Error::Unanswered(fmt::format("Get \"{}\": {}", url, cause.message()), cause.kind());
}

}  // namespace tarnwick::core
