// The answer to a directory request while no tree is in service yet (the first refresh has not
// succeeded): 503 with Retry-After, as a page in the frame of the directory pages or, for scripts,
// a JSON object.
//
// Visitors are told why in words of their own (VisitorReason): a refresh error names endpoint
// URLs, hosts and request ids, which belong in the logs and on /healthz, not on a public page.
//
// Thread safety: pure functions of their arguments, safe from any thread.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "site/routing.h"
#include "utils/error.h"

namespace tarnwick::site {

// What visitors are told of the failed refresh `error` (the engine's): its kind (time-out, the
// service's HTTP status and error code, no answer, an answer not understood), nothing that names a
// host, a URL or a request.
std::string VisitorReason(const Error& error);

// 503 "索引尚未就绪" for the directory at `segments` (`cleanedPath` as routed), with `reason` (a
// VisitorReason; empty: no refresh has failed yet) and Retry-After `retryAfter`. `json`: the
// object {"error", "reason", "retry_after"} instead of the page. Neither form is to be stored.
Reply NotReadyReply(std::span<const std::string> segments, std::string_view cleanedPath, bool json,
                    std::string_view reason, std::chrono::seconds retryAfter);

}  // namespace tarnwick::site
