/*
 * Answers a search below a folder, either as an HTML page or as JSON. Both renderers first call
 * the same search step, which settles the total, the page really shown and its hits, then pass
 * those hits to ForEachSearchRow, so links and row order agree between the two forms. They differ
 * only in what they append per row. A stopped search throws before any output is built, so a
 * partial answer is not returned.
 */
#include "site/search_page.h"

#include <span>

#include "core/index/folder_search.h"
#include "site/html_escape.h"
#include "site/json_writer.h"
#include "site/page_data.h"
#include "site/page_frame.h"
#include "site/render_stop.h"
#include "site/rows.h"
#include "utils/security.h"

namespace tarnwick::site {
namespace {

// The total counts matches over all pages, while `hits` holds just the page shown. `page` may
// differ from the page asked for.
struct Found {
  size_t total = 0;
  size_t page = 1;
  size_t pages = 1;
  std::vector<SearchHit> hits;
};

// Pages count from 1, so `view.page` must be at least 1 for the offset below.
Found search(const core::Folder& node, const DirectoryView& view, const LinkContext& links,
             const utils::Context* stop) {
  Found found;
  auto run = [&](size_t page) {
    // Hits are not filtered afterwards, so the total, the page count and the rows all rest on what
    // this one call returns.
    core::FolderSearchResults results =
        core::SearchFolder(node, view.query, (page - 1) * kSearchPerPage, kSearchPerPage, stop,
                           links.Shown().HiddenPaths());
    if (results.stopped) throw RenderStopped();
    return results;
  };
  core::FolderSearchResults results = run(view.page);
  found.total = results.total;
  found.pages = PageCount(found.total, kSearchPerPage);
  found.page = ClampPage(view.page, found.total, kSearchPerPage);
  // The last page is known only once a first run has given the total. With 1200 matches at 500 a
  // page, asking for page 9 runs at offset 4000, is clamped to 3, and runs again at offset 1000
  // for the last 200.
  if (found.page != view.page) results = run(found.page);  // asked past the last page
  for (core::FolderHit& hit : results.slice) {
    // The hit is moved out of the local results, so its names are read from `found_hit` from here
    // on. Names "x" and "report.pdf" give the text "x/report.pdf".
    SearchHit found_hit{std::move(hit), {}};
    for (const std::string& name : found_hit.hit.names) {
      if (!found_hit.text.empty()) found_hit.text.push_back('/');
      found_hit.text.append(name);
    }
    found.hits.push_back(std::move(found_hit));
  }
  return found;
}

}  // namespace

std::string RenderSearchPage(const std::vector<std::string>& segments, std::string_view cleanedPath,
                             const core::Folder& node, const LinkContext& links,
                             const DirectoryView& view, const utils::Context* stop) {
  const std::span<const std::string> path(segments);
  const Found found = search(node, view, links, stop);
  std::string baseURL;
  appendPathURL(baseURL, path);

  std::string out;
  out.reserve(9000 + found.hits.size() * 400);
  AppendPageStart(out, path, cleanedPath, view.query);
  out.append("<p class=\"results\">找到 ");
  out.append(std::to_string(found.total));
  out.append(" 个结果</p>\n");
  out.append(kTableStart);
  out.append("<th>名称</th><th>类型</th><th>大小</th><th>最后修改</th>");
  out.append(kBodyStart);
  if (found.hits.empty()) {
    out.append("<tr><td colspan=\"4\" class=\"empty\">没有名称含有 “");
    // The query is the visitor's own text, so it goes in through the HTML escaping and not a plain
    // append.
    AppendHtmlText(out, view.query);
    out.append("” 的文件或目录</td></tr>\n");
  }
  TimeBuffer timeBuffer;
  ForEachSearchRow(found.hits, node, baseURL, links, [&](const Row& row) {
    if (row.directory) {
      AppendDirectoryRow(out, row.url, row.text, row.totals);
    } else {
      AppendFileRow(out, row.text, row.file, row.url, timeBuffer);
    }
  });
  out.append(kTableEnd);
  // The pager must mark the page shown, not the one asked for, and `view` is const, hence the
  // copy.
  DirectoryView shown = view;
  shown.page = found.page;
  AppendPager(out, baseURL, shown, found.pages);
  out.append(kDocumentEnd);
  return out;
}

std::string RenderSearchJson(const std::vector<std::string>& segments, const core::Folder& node,
                             const LinkContext& links, const DirectoryView& view,
                             const utils::Context* stop) {
  const Found found = search(node, view, links, stop);
  std::string baseURL;
  appendPathURL(baseURL, segments);
  // Kept apart from `baseURL`, which is for links: segments "docs" and "a b" give "/docs/a b/"
  // here.
  std::string dirPath = "/";  // decoded
  for (const std::string& segment : segments) dirPath.append(segment).push_back('/');

  std::string out;
  out.reserve(256 + found.hits.size() * 300);
  out.append("{\"query\": ");
  AppendJsonString(out, view.query);
  out.append(", \"path\": ");
  AppendJsonString(out, dirPath);
  out.append(", \"total\": ");
  AppendJsonInteger(out, static_cast<int64_t>(found.total));
  out.append(", \"page\": ");
  // The clamped page, so a client that asked past the end can tell which page it got.
  AppendJsonInteger(out, static_cast<int64_t>(found.page));
  out.append(", \"per_page\": ");
  AppendJsonInteger(out, static_cast<int64_t>(kSearchPerPage));
  out.append(", \"results\": [");
  bool first = true;
  std::string rowPath;
  ForEachSearchRow(found.hits, node, baseURL, links, [&](const Row& row) {
    // The comma goes before each result but the first, so none trails the last one.
    out.append(first ? "\n  {\"type\": " : ",\n  {\"type\": ");
    first = false;
    out.append(row.directory ? "\"directory\"" : "\"file\"");
    out.append(", \"path\": ");
    rowPath.assign(dirPath).append(row.text);
    if (row.directory) rowPath.push_back('/');
    AppendJsonString(out, rowPath);
    out.append(", \"url\": ");
    AppendJsonString(out, SafeURL(row.url));
    if (!row.directory) {
      out.append(", \"size\": ");
      AppendJsonInteger(out, row.file.Size);
      out.append(", \"last_modified\": ");
      AppendJsonString(out, row.file.LastModified);
    }
    out.push_back('}');
  });
  // Without results `first` is still true and the array closes as "[]" on the same line.
  out.append(first ? "]}\n" : "\n]}\n");
  return out;
}

}  // namespace tarnwick::site
