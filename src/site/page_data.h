// Text of the pages: the root's title, folder links and display times.
//
// Thread safety: pure functions of their arguments, safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/index/types.h"
#include "utils/time_text.h"

namespace tarnwick::site {

inline constexpr std::string_view kRootTitle = "根目录";

// Extends the link of a folder's page to its sub-folder `name`: every folder link is made here.
void AppendFolderLink(std::string& url, std::string_view name);

// Appends "/" for no segments, else "/" + the escaped segments joined by "/" + "/".
void appendPathURL(std::string& out, std::span<const std::string> segments);

// `p` with a "/" appended unless it ends with one; "" gives "/".
std::string ensureTrailingSlash(std::string_view p);

// An RFC 3339 timestamp ("2024-03-05T01:07:02.000Z", "...+08:00") in the process's local zone as
// "2024-03-05 09:07:02"; any other text is returned unchanged.
std::string formatTime(std::string_view value);

// Allocation-free form of formatTime: writes into `buf` and returns a view of it, or returns
// `value` itself when it does not parse.
using TimeBuffer = utils::DateTimeBuffer;
std::string_view formatTimeInto(std::string_view value, TimeBuffer& buf);

}  // namespace tarnwick::site
