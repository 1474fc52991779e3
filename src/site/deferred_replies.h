// The answers of deferred work that has none: its work failed, its queue was full, a search ran
// out of time.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <string>

#include "site/routing.h"

namespace tarnwick::site {

// 500 "渲染页面失败: <error>".
Reply RenderFailedReply(const std::string& error);
// 503 with Retry-After 2: the queue of deferred work is full (or the server is stopping).
Reply BusyReply();
// 503 with Retry-After 5: a search passed its deadline.
Reply SearchTimedOutReply();

}  // namespace tarnwick::site
