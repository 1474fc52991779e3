// The values shown on a directory page: breadcrumbs, links, title, rows and display times.
//
// Thread safety: pure functions of their arguments (GetFileURL may write a warning line), safe
// from any thread; the node read is immutable.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/types.h"
#include "utils/time_text.h"

namespace tarnwick::webserver {

inline constexpr std::string_view kRootTitle = "根目录";

struct breadcrumb {
  std::string Name;
  std::string URL;

  bool operator==(const breadcrumb&) const = default;
};

struct dirEntry {
  std::string Name;
  std::string URL;

  bool operator==(const dirEntry&) const = default;
};

// All fields are ready for display.
struct fileEntry {
  std::string Name;
  std::string URL;
  std::string Size;
  std::string Modified;

  bool operator==(const fileEntry&) const = default;
};

struct entryLists {
  std::vector<dirEntry> Directories;  // byte order of name
  std::vector<fileEntry> Files;       // byte order of name
};

// The rows of the directory `node` reached by `base`: each sub-directory linked by buildPathURL,
// each file by GetFileURL of its full key, with its size and local modification time. The node
// keeps its children in byte order of name, which is the order returned.
entryLists listEntries(std::span<const std::string> base, const core::IndexNode& node,
                       const config::Config& cfg);

// {"根目录", "/"}, then one breadcrumb per segment linking to the path up to it.
std::vector<breadcrumb> buildBreadcrumbs(std::span<const std::string> segments);

// "/" for no segments, else "/" + the escaped segments joined by "/" + "/".
std::string buildPathURL(std::span<const std::string> segments);
void appendPathURL(std::string& out, std::span<const std::string> segments);

// The last segment, or "根目录" for the root.
std::string buildTitle(std::span<const std::string> segments);

// `p` with a "/" appended unless it ends with one; "" gives "/".
std::string ensureTrailingSlash(std::string_view p);

// How long file links are signed for: set when [links] presign_expiry is set and no custom domain
// is (a custom domain serves its own links); nullopt means plain links.
std::optional<std::chrono::seconds> PresignExpiry(const config::Config& cfg);

// The link of a file row, pre-signed from now on for PresignExpiry when that is set (the secret id
// appears in it, the secret key never): GetFileURL of the full key with the configured bucket,
// region, custom
// domain and endpoint; "#invalid-path" for a refused key.
std::string fileURL(const core::FileDetails& file, const config::Config& cfg);

// An RFC 3339 timestamp ("2024-03-05T01:07:02.000Z", "...+08:00") in the process's local zone as
// "2024-03-05 09:07:02"; any other text is returned unchanged.
std::string formatTime(std::string_view value);

// Allocation-free form of formatTime: writes into `buf` and returns a view of it, or returns
// `value` itself when it does not parse.
using TimeBuffer = utils::DateTimeBuffer;
std::string_view formatTimeInto(std::string_view value, TimeBuffer& buf);

}  // namespace tarnwick::webserver
