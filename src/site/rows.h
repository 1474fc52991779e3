// The rows of an answer, as every renderer shows them: the HTML page and the JSON listing of a
// folder, the HTML and JSON search results and the breadcrumbs all walk the same rows, whose links
// are made in one place.
//
// A row is handed to the visitor by reference and is valid during the call only (its link buffer
// is reused), so walking a folder of a million files makes no row list.
//
// Thread safety: pure functions of their arguments; the tree read is immutable.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/index/folder.h"
#include "core/index/folder_search.h"
#include "core/index/types.h"
#include "site/link_context.h"
#include "site/page_data.h"
#include "site/render_stop.h"
#include "site/row_order.h"
#include "site/visibility.h"
#include "utils/context.h"
#include "utils/security.h"

namespace tarnwick::site {

struct Row {
  bool directory = false;
  std::string_view name;   // the entry's own name
  std::string_view text;   // what the row shows: the name, or a result's path below the folder
  std::string url;         // a directory's page, or the file's object link
  FolderTotals totals;     // directory rows: what the visitor sees below it
  core::FileDetails file;  // file rows only
};

// One search result with its names from below the folder searched down to the entry.
struct SearchHit {
  core::FolderHit hit;
  std::string text;  // the names joined by "/"
};

// The breadcrumbs of the folder at `segments`: the root, then every folder down to it, each row
// with the link of its page (directory rows without a node).
template <typename Visit>
void ForEachBreadcrumbRow(std::span<const std::string> segments, Visit&& visit) {
  Row row;
  row.directory = true;
  row.name = row.text = kRootTitle;
  row.url = "/";
  visit(static_cast<const Row&>(row));
  for (const std::string& segment : segments) {
    row.name = row.text = segment;
    AppendFolderLink(row.url, segment);
    visit(static_cast<const Row&>(row));
  }
}

// The rows `slice` picks of folder `node`, whose page is at `baseURL`: directories, then files.
// The slice holds only rows the links' visitor may see (SliceRows).
template <typename Visit>
void ForEachListingRow(const core::Folder& node, const RowSlice& slice, std::string_view baseURL,
                       const LinkContext& links, const utils::Context* stop, Visit&& visit) {
  Row row;
  row.url.reserve(256);
  size_t seen = 0;
  row.directory = true;
  for (uint32_t i : slice.dirs) {
    CheckStop(stop, ++seen);
    row.totals = links.Shown().TotalsOf(node.Directory(i));
    row.name = row.text = node.DirectoryName(i);
    row.url.assign(baseURL);
    AppendFolderLink(row.url, row.name);
    visit(static_cast<const Row&>(row));
  }
  row.directory = false;
  for (uint32_t i : slice.files) {
    CheckStop(stop, ++seen);
    row.file = node.File(i);
    row.name = row.text = node.FileName(i);
    row.url = links.FileURL(row.file);
    visit(static_cast<const Row&>(row));
  }
}

// The rows of search results found below `folder`, whose page is at `baseURL`, in their order.
template <typename Visit>
void ForEachSearchRow(const std::vector<SearchHit>& hits, const core::Folder& folder,
                      std::string_view baseURL, const LinkContext& links, Visit&& visit) {
  Row row;
  std::string path;
  for (const SearchHit& found : hits) {
    const core::FolderHit& hit = found.hit;
    row.directory = hit.directory;
    row.name = hit.names.back();
    row.text = found.text;
    row.totals = {};
    if (row.directory) {
      row.url.assign(baseURL);
      path = folder.Path();
      for (const std::string& name : hit.names) {
        AppendFolderLink(row.url, name);
        path.append(name).push_back('/');
      }
      if (auto below = core::Folder::AtPath(folder.Index(), path)) {
        row.totals = links.Shown().TotalsOf(*below);
      }
    } else {
      row.file = hit.file;
      row.url = links.FileURL(row.file);
    }
    visit(static_cast<const Row&>(row));
  }
}

}  // namespace tarnwick::site
