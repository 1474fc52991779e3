// The answer to a search below a directory (?q=TEXT): a results page in the directory page's frame,
// or the same results as JSON (&format=json):
//
//   {"query": "report", "path": "/docs/", "total": 2, "page": 1, "per_page": 500,
//    "results": [{"type": "directory", "path": "/docs/a report/", "url": "/docs/a%20report/"},
//                {"type": "file", "path": "/docs/x/report.pdf", "url": "https://...",
//                 "size": 1331, "last_modified": "2024-03-05T01:07:02.000Z"}]}
//
// Results are every directory and file below the directory whose name contains the text (see
// core/index/search.h), in byte order of their path below it, 500 a page. Each row shows that path;
// directories link to their page, files to their object link exactly as the directory page does.
// `path` in JSON is the decoded path from the root, a directory's ending with "/".
//
// Thread safety: pure functions of their arguments; the node is immutable and may be shared.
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

// `view.query` must not be empty; `view.page` is clamped to the last page of results. With `stop`,
// a search that it ends throws RenderStopped (render_stop.h).
std::string RenderSearchPage(const std::vector<std::string>& segments, std::string_view cleanedPath,
                             const core::Folder& node, const LinkContext& links,
                             const DirectoryView& view, const utils::Context* stop = nullptr);
std::string RenderSearchJson(const std::vector<std::string>& segments, const core::Folder& node,
                             const LinkContext& links, const DirectoryView& view,
                             const utils::Context* stop = nullptr);

}  // namespace tarnwick::site
