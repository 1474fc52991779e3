/*
 * Builds the directory page as one string, appended from top to bottom: frame start, totals,
 * table, pager and document end. SliceRows first picks the rows from the node and the view, and
 * the size estimate, the table body and the pager all work from that slice. Links start from the
 * directory's own escaped URL, and the header cells add a query string for the changed sort.
 */
#include "site/page.h"

#include <span>

#include "site/page_data.h"
#include "site/page_frame.h"
#include "site/row_order.h"
#include "site/rows.h"
#include "utils/security.h"

namespace tarnwick::site {
namespace {

constexpr std::string_view kTotalsStart = "<p class=\"totals\">";
constexpr std::string_view kTotalsEnd = "</p>\n";

// The colspan matches the four header cells: name, type, size and time.
constexpr std::string_view kEmptyRow =
    "<tr><td colspan=\"4\" class=\"empty\">当前目录为空</td></tr>\n";

// The header row: name, size and time link to their sort (ascending, or the other direction when
// already sorted by it); the current column shows its direction.
void appendHeaderCells(std::string& out, std::string_view baseURL, const DirectoryView& view) {
  auto cell = [&](SortColumn column, std::string_view text) {
    DirectoryView next = view;
    next.sort = column;
    // With size ascending, the size link leads to size descending and the name link to name
    // ascending.
    next.descending = view.sort == column && !view.descending;
    // A new order moves rows between pages, so the current page number would no longer point at
    // the same rows.
    next.page = 1;
    std::string url(baseURL);
    url += ViewQueryString(next);
    out.append("<th>");
    AppendLinkStart(out, url);
    out.push_back('>');
    out.append(text);
    out.append("</a>");
    if (view.sort == column) {
      out.append(view.descending ? "<span class=\"dir-mark\" title=\"降序\">↓</span>"
                                 : "<span class=\"dir-mark\" title=\"升序\">↑</span>");
    }
    out.append("</th>");
  };
  cell(SortColumn::kName, "名称");
  out.append("<th>类型</th>");
  cell(SortColumn::kSize, "大小");
  cell(SortColumn::kTime, "最后修改");
}

// Used only to reserve the output, so a low estimate costs a reallocation and nothing else. A
// folder with a 10-byte name adds 140 + 40 = 180 bytes.
size_t estimateSize(const core::Folder& node, const RowSlice& rows, size_t pathBytes) {
  size_t total = 9000 + pathBytes * 12;
  for (uint32_t i : rows.dirs) {
    total += 140 + node.DirectoryName(i).size() * 4;  // name twice, escaped link up to 3x
  }
  for (uint32_t i : rows.files) {
    total += 200 + node.FileName(i).size() * 4 + pathBytes * 3;  // the link holds the key
  }
  return total;
}

}  // namespace

std::string RenderDirectoryPage(const std::vector<std::string>& segments,
                                std::string_view cleanedPath, const core::Folder& node,
                                const LinkContext& links, const DirectoryView& view,
                                const utils::Context* stop) {
  const std::span<const std::string> path(segments);
  const RowSlice rows = SliceRows(node, view, links.Shown());

  std::string out;
  out.reserve(estimateSize(node, rows, cleanedPath.size()));
  AppendPageStart(out, path, cleanedPath, {});
  out.append(kTotalsStart);
  AppendTotals(out, links.Shown().TotalsOf(node));
  out.append(kTotalsEnd);

  std::string url;  // reused for every link built here
  url.reserve(256);
  appendPathURL(url, path);
  // Copied because url is cleared below for the parent link, while the rows and the pager still
  // need this directory's URL.
  const std::string baseURL = url;

  out.append(kTableStart);
  appendHeaderCells(out, baseURL, view);
  out.append(kBodyStart);

  // This return comes before the parent row and the pager, so an empty listing has neither.
  if (rows.total == 0) {
    out.append(kEmptyRow);
    out.append(kTableEnd);
    out.append(kDocumentEnd);
    return out;
  }

  if (!segments.empty()) {
    url.clear();
    // One level below the root the remaining path is empty and the link becomes "/".
    appendPathURL(url, path.first(path.size() - 1));
    out.append("<tr class=\"up\"><td>");
    AppendLinkStart(out, url);
    out.append(">返回上级</a>");
    out.append(kDirCells);
  }

  TimeBuffer timeBuffer;
  // If stop ends the walk with an exception, the half-built out is destroyed and the caller gets
  // no partial page.
  ForEachListingRow(node, rows, baseURL, links, stop, [&](const Row& row) {
    if (row.directory) {
      AppendDirectoryRow(out, row.url, row.text, row.totals);
    } else {
      AppendFileRow(out, row.text, row.file, row.url, timeBuffer);
    }
  });

  out.append(kTableEnd);
  if (view.paged) {
    DirectoryView shown = view;
    shown.page = rows.page;
    AppendPager(out, baseURL, shown, rows.pages);
  }
  out.append(kDocumentEnd);
  return out;
}

}  // namespace tarnwick::site
