// The error of a COS request that got no answer, in the form the client reports it.
//
// Thread safety: a pure function, safe from any thread.
#pragma once

#include <string_view>

#include "utils/error.h"

namespace tarnwick::core {

// "Get \"<url>\": <cause>", unanswered, of the cause's kind: kNetwork for what the connection
// reported (`Error(detail, ErrorKind::kNetwork)`), kCancelled or kTimedOut for a request its
// context cut short or kept from being sent (`utils::ContextError(ctx)`).
Error RequestError(std::string_view url, const Error& cause);

}  // namespace tarnwick::core
