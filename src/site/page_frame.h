// The frame shared by the directory page and the search results page: the document head with its
// style sheet, the navigation bar (breadcrumbs, search field, refresh form), the rows of
// directories and files, and the links between pages of rows.
//
// Every value is escaped for the place it stands in (see html_escape.h); links go through
// AppendSafeURLAttribute.
//
// Thread safety: pure functions of their arguments, safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/index/types.h"
#include "site/page_data.h"
#include "site/view_query.h"
#include "site/visibility.h"

namespace tarnwick::site {

inline constexpr std::string_view kTableStart =
    "<div class=\"table-card\">\n"
    "<table>\n"
    "<thead><tr>";

inline constexpr std::string_view kBodyStart = "</tr></thead>\n<tbody>\n";

inline constexpr std::string_view kDirCells = "</td><td>目录</td><td>—</td><td>—</td></tr>\n";

inline constexpr std::string_view kTableEnd =
    "</tbody>\n"
    "</table>\n"
    "</div>\n";

inline constexpr std::string_view kDocumentEnd =
    "</div>\n"
    "</body>\n"
    "</html>\n";

// The document from its start to the end of the navigation bar: title (last segment or "根目录"),
// style sheet, breadcrumbs, the search field (GET to this directory, field q, showing
// `searchText`), and the refresh form posting `cleanedPath` with a trailing "/".
void AppendPageStart(std::string& out, std::span<const std::string> segments,
                     std::string_view cleanedPath, std::string_view searchText);

// "共 N 个文件，总计 SIZE" for the files below a folder as its visitor sees them; fit for element
// text and attribute values.
void AppendTotals(std::string& out, const FolderTotals& totals);

// A name as element text, isolated for bidirectional text so that a right-to-left mark in one name
// cannot reorder the text around it.
void AppendName(std::string& out, std::string_view name);

// `<a href="URL"` (the tag left open for more attributes).
void AppendLinkStart(std::string& out, std::string_view url);

// A directory row linking to `url`, showing `text` + "/", its totals in the row's title.
void AppendDirectoryRow(std::string& out, std::string_view url, std::string_view text,
                        const FolderTotals& totals);

// A file row: `text` linking to the object at `url` (new browsing context, no opener), size and
// time.
void AppendFileRow(std::string& out, std::string_view text, const core::FileDetails& file,
                   std::string_view url, TimeBuffer& timeBuffer);

// Links to the pages around `view.page` of `pages` (nothing for a single page), each to
// `baseURL` with the view's query string for that page.
void AppendPager(std::string& out, std::string_view baseURL, DirectoryView view, size_t pages);

}  // namespace tarnwick::site
