// The directory page: one directory of the tree as an HTML document.
//
// Thread safety: pure functions of their arguments; the node is immutable and may be shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/index/folder.h"
#include "core/index/types.h"
#include "site/link_context.h"
#include "site/search_page.h"  // the directory's other page: search results
#include "site/view_query.h"
#include "utils/context.h"

namespace tarnwick::site {

// Renders the page of the directory `node` reached by `segments` (none for the root);
// `cleanedPath` is the decoded, cleaned request path ("/" for the root). File rows link as `links`
// makes them. `view` sorts and pages the rows (its search text is not read here: see
// search_page.h); the default view lists every row by name. With `stop`, a render that it ends
// throws RenderStopped (render_stop.h).
std::string RenderDirectoryPage(const std::vector<std::string>& segments,
                                std::string_view cleanedPath, const core::Folder& node,
                                const LinkContext& links, const DirectoryView& view = {},
                                const utils::Context* stop = nullptr);

}  // namespace tarnwick::site
