// The JSON listing of one directory: the same rows as the directory page, for scripts.
//
//   {"path": "/docs/", "bucket": "...", "region": "...", "prefix": "...",
//    "refreshed_at": "2026-12-15T08:52:51Z",
//    "directories": [{"name": "a b", "path": "/docs/a b/", "url": "/docs/a%20b/",
//                     "files": 12, "bytes": 40960}],
//    "files": [{"name": "x.txt", "key": "docs/x.txt", "size": 1331,
//               "last_modified": "2024-03-05T01:07:02.000Z", "url": "https://..."}]}
//
// Rows come in the page's order; `path` is the decoded path from the root (a directory's ends with
// "/"); `url` is exactly the link the page shows for the row ("#invalid-path" for a refused key);
// `last_modified` is the text as listed; a directory's `files` and `bytes` count every file below
// it and their total size. Strings are valid UTF-8 (see json_writer.h).
//
// Thread safety: a pure function of its arguments; the node is immutable and may be shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/index/folder.h"
#include "core/index/types.h"
#include "site/link_context.h"
#include "site/view_query.h"
#include "utils/context.h"

namespace tarnwick::site {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// The listing of `node`, reached by `segments` (none for the root); `refreshedAt` is the tree's
// time in RFC 3339 form. Shows bucket, region and prefix of the links' configuration; file rows
// link as `links` makes them.
// `view` sorts and pages the rows as on the page (row_order.h); a paged listing also carries
// "total" (rows of the whole directory), "page" (clamped) and "per_page" after "refreshed_at".
// With `stop`, a render that it ends throws RenderStopped (render_stop.h).
std::string RenderDirectoryJson(const std::vector<std::string>& segments, const core::Folder& node,
                                const LinkContext& links, std::string_view refreshedAt,
                                const DirectoryView& view = {},
                                const utils::Context* stop = nullptr);

}  // namespace tarnwick::site
