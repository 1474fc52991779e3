/*
 * Builds the HTML page of one directory by appending fixed fragments and escaped values to a
 * single string. The fragments are cut in mid-markup, so they form a valid document only in the
 * order in which RenderDirectoryPage appends them: title, breadcrumbs, refresh form, totals, then
 * the table rows. Names and links from the index pass through the escaping helper that fits their
 * place, text or attribute. One url string serves the breadcrumbs, the parent link and the
 * subdirectory rows in turn, so each of these steps resets it before building its own links.
 */
#include "webserver/page.h"

#include <span>

#include "utils/format.h"
#include "utils/security.h"
#include "webserver/html_escape.h"
#include "webserver/page_data.h"

namespace tarnwick::webserver {
namespace {

// The document up to the title text.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>";

// From the end of the title to the start of the breadcrumb links.
constexpr std::string_view kStyleAndNavStart =
    "</title>\n"
    "<style>\n"
    "*,*::before,*::after{box-sizing:border-box}\n"
    "html{-webkit-text-size-adjust:100%}\n"
    "body{margin:0;background:#eef2f7}\n"
    ".wrapper{max-width:1100px;margin:0 auto;padding:32px 20px 48px;"
    "font-family:system-ui,-apple-system,BlinkMacSystemFont,\"Segoe UI\",\"PingFang SC\","
    "\"Hiragino Sans GB\",\"Microsoft YaHei\",\"Noto Sans CJK SC\",Roboto,\"Helvetica Neue\","
    "Arial,sans-serif;color:#0f172a;line-height:1.5}\n"
    ".nav-bar{display:flex;flex-direction:row;align-items:center;justify-content:space-between;"
    "gap:16px;flex-wrap:wrap;margin-bottom:20px}\n"
    ".nav-bar form{margin:0;flex:none}\n"
    ".breadcrumb{display:flex;flex-wrap:wrap;align-items:center;gap:4px 8px;min-width:0;"
    "font-size:14px;color:#94a3b8}\n"
    ".breadcrumb a{color:#2563eb;font-size:14px;text-decoration:none;"
    "overflow-wrap:anywhere}\n"
    ".breadcrumb a:hover{text-decoration:underline}\n"
    ".breadcrumb a:last-child{font-weight:600}\n"
    ".breadcrumb .sep{color:#94a3b8;user-select:none}\n"
    "button{background:#2563eb;color:#fff;border:0;border-radius:6px;padding:8px 18px;"
    "font:inherit;font-size:14px;font-weight:500;cursor:pointer;"
    "box-shadow:0 4px 12px rgba(37,99,235,.25);transition:background .15s,box-shadow .15s}\n"
    "button:hover{background:#1d4ed8;box-shadow:0 6px 16px rgba(37,99,235,.32)}\n"
    "button:active{box-shadow:0 2px 6px rgba(37,99,235,.25)}\n"
    ".table-card{background:#fff;border-radius:14px;border:1px solid #e5e9f2;overflow-x:auto;"
    "box-shadow:0 1px 2px rgba(15,23,42,.04)}\n"
    "table{width:100%;border-collapse:collapse;font-size:14px}\n"
    "th{background:#f8fafc;text-align:left;color:#475569;font-weight:600;font-size:13px;"
    "padding:12px 18px;white-space:nowrap}\n"
    "td{padding:14px 18px;border-top:1px solid #eff2f7;vertical-align:top}\n"
    "tbody tr:nth-child(even){background:#fcfdff}\n"
    "tbody tr[class]:hover{background:#f5f8fe}\n"
    "td:not(:first-child){color:#64748b;white-space:nowrap}\n"
    "th:first-child,td:first-child{width:100%}\n"
    "td:first-child{overflow-wrap:anywhere}\n"
    "td a{color:#0f172a;text-decoration:none}\n"
    "td a:hover{text-decoration:underline}\n"
    "td a{display:inline-flex;align-items:flex-start;min-width:0}\n"
    "td a::before{content:\"\";flex:none;width:18px;height:18px;margin:1px 10px 0 0;"
    "background:no-repeat center/18px 18px}\n"
    "tr.up a::before{background-image:url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/"
    "2000/svg' viewBox='0 0 24 24' fill='none' stroke='%2364748b' stroke-width='2' "
    "stroke-linecap='round' stroke-linejoin='round'%3E%3Cpath d='M9 14 4 9l5-5'/%3E%3Cpath "
    "d='M4 9h10.5a5.5 5.5 0 0 1 0 11H11'/%3E%3C/svg%3E\")}\n"
    "tr.dir a::before{background-image:url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/"
    "2000/svg' viewBox='0 0 24 24'%3E%3Cpath fill='%23fbbf24' d='M2 6.5A2.5 2.5 0 0 1 4.5 4h4.2a2 "
    "2 0 0 1 1.4.6L11.5 6h8A2.5 2.5 0 0 1 22 8.5v9a2.5 2.5 0 0 1-2.5 2.5h-15A2.5 2.5 0 0 1 2 17.5z'"
    "/%3E%3Cpath fill='%23f59e0b' d='M2 9h20v1H2z'/%3E%3C/svg%3E\")}\n"
    "tr.file a::before{background-image:url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/"
    "2000/svg' viewBox='0 0 24 24' fill='none' stroke='%2394a3b8' stroke-width='1.8' "
    "stroke-linejoin='round'%3E%3Cpath d='M6 2.8h8l4.2 4.2v12.2a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2"
    "V4.8a2 2 0 0 1 2-2z'/%3E%3Cpath d='M14 2.8V7h4.2'/%3E%3C/svg%3E\")}\n"
    ".empty{text-align:center;color:#94a3b8;padding:32px}\n"
    ".totals{margin:-8px 0 16px;font-size:13px;color:#64748b}\n"
    "td:first-child{min-width:12em}\n"
    "@media (max-width:640px){.wrapper{padding:20px 12px 32px}th,td{padding:12px}"
    "th:nth-child(2),td:nth-child(2){display:none}}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"wrapper\">\n"
    "<div class=\"nav-bar\">\n"
    "<nav class=\"breadcrumb\">";

constexpr std::string_view kBreadcrumbSeparator = "<span class=\"sep\">›</span>";

// Ends inside the open value attribute of the hidden field, so what follows must be escaped for an
// attribute; the next fragment starts with the closing quote.
constexpr std::string_view kFormStart =
    "</nav>\n"
    "<form method=\"POST\" action=\"/refresh\">"
    "<input type=\"hidden\" name=\"path\" value=\"";

constexpr std::string_view kFormEndAndTotalsStart =
    "\"><button type=\"submit\">刷新索引</button></form>\n"
    "</div>\n"
    "<p class=\"totals\">";

constexpr std::string_view kTableStart =
    "</p>\n"
    "<div class=\"table-card\">\n"
    "<table>\n"
    "<thead><tr><th>名称</th><th>类型</th><th>大小</th><th>最后修改</th></tr></thead>\n"
    "<tbody>\n";

// The colspan must equal the number of header cells in kTableStart, now four.
constexpr std::string_view kEmptyRow =
    "<tr><td colspan=\"4\" class=\"empty\">当前目录为空</td></tr>\n";

// Closes the name cell that the row has opened, then fills the other three columns. The parent row
// and the subdirectory rows share it.
constexpr std::string_view kDirCells = "</td><td>目录</td><td>—</td><td>—</td></tr>\n";

constexpr std::string_view kTail =
    "</tbody>\n"
    "</table>\n"
    "</div>\n"
    "</div>\n"
    "</body>\n"
    "</html>\n";

// "共 N 个文件，总计 SIZE": the files below `node` and their total size.
void appendTotals(std::string& out, const core::IndexNode& node) {
  // The result goes into the totals paragraph and also into the title attribute of a directory
  // row, so nothing added here may contain a tag or a bare double quote.
  out.append("共 ");
  out.append(std::to_string(node.FilesBelow()));
  out.append(" 个文件，总计 ");
  AppendHtmlAttribute(out, utils::FormatSize(node.BytesBelow()));  // fit for text and attribute
}

// Names are isolated from their surroundings for bidirectional text, so a right-to-left mark in
// one name cannot reorder the text around it.
void appendName(std::string& out, std::string_view name) {
  out.append("<bdi>");
  AppendHtmlText(out, name);
  out.append("</bdi>");
}

// Leaves the tag open after the href, so that file rows can add further attributes; every caller
// has to write the closing bracket itself.
void appendLinkStart(std::string& out, std::string_view url) {
  out.append("<a href=\"");
  AppendSafeURLAttribute(out, url);
  out.push_back('"');
}

// Overwrites `scratch` and leaves the last link in it. For the segments "docs" and "img" the links
// are "/", "/docs/" and "/docs/img/"; with no segments only the root link is written.
void appendBreadcrumbs(std::string& out, std::span<const std::string> segments,
                       std::string& scratch) {
  appendLinkStart(out, "/");
  out.push_back('>');
  appendName(out, kRootTitle);
  out.append("</a>");
  scratch.assign("/");
  for (const std::string& segment : segments) {  // each link extends the previous one
    out.append(kBreadcrumbSeparator);
    utils::AppendEscapedPathSegment(scratch, segment);
    scratch.push_back('/');
    appendLinkStart(out, scratch);
    out.push_back('>');
    appendName(out, segment);
    out.append("</a>");
  }
}

// Only a hint for reserve: a low guess costs a reallocation, a high one some spare memory, and the
// page is the same. A directory named with 5 bytes adds 140 + 20 = 160; a file with an 8-byte name
// and a 20-byte key adds 200 + 8 + 60 = 268.
size_t estimateSize(const core::IndexNode& node, size_t pathBytes) {
  size_t total = 6000 + pathBytes * 8;
  for (size_t i = 0; i < node.DirectoryCount(); ++i) {
    total += 140 + node.Directory(i).Name().size() * 4;  // name twice, escaped link up to 3x
  }
  for (size_t i = 0; i < node.FileCount(); ++i) {
    total += 200 + node.FileName(i).size() + node.File(i).Key.size() * 3;
  }
  return total;
}

}  // namespace

// `segments` and `cleanedPath` must describe the same directory, the one `node` stands for: title
// and links come from the segments, the path posted by the refresh form from `cleanedPath`. Empty
// `segments` mean the root, which takes kRootTitle and has no parent row.
std::string RenderDirectoryPage(const std::vector<std::string>& segments,
                                std::string_view cleanedPath, const core::IndexNode& node,
                                const config::Config& cfg) {
  const bool hasParent = !segments.empty();
  const bool hasEntries = !node.Empty();
  const std::span<const std::string> path(segments);

  std::string out;
  out.reserve(estimateSize(node, cleanedPath.size()));
  std::string url;  // reused for every link built here
  url.reserve(256);

  out.append(kHead);
  AppendHtmlText(out, segments.empty() ? kRootTitle : std::string_view(segments.back()));
  out.append(kStyleAndNavStart);
  appendBreadcrumbs(out, path, url);
  out.append(kFormStart);
  // A path that already ends in a slash, such as "/docs/", is written as it is; only an empty path
  // or one like "/docs" goes through ensureTrailingSlash. The empty test must come first, since
  // back() on an empty view is undefined.
  if (cleanedPath.empty() || cleanedPath.back() != '/') {
    AppendHtmlAttribute(out, ensureTrailingSlash(cleanedPath));
  } else {
    AppendHtmlAttribute(out, cleanedPath);
  }
  out.append(kFormEndAndTotalsStart);
  appendTotals(out, node);
  out.append(kTableStart);

  // An empty directory gets the one spanning row and no parent row; the breadcrumbs still lead
  // upwards. This early return has to append kTail itself.
  if (!hasEntries) {
    out.append(kEmptyRow);
    out.append(kTail);
    return out;
  }

  if (hasParent) {
    // The string still holds the last breadcrumb link. Dropping the last segment is valid only
    // because hasParent guarantees at least one; with exactly one, the span is empty and stands
    // for the root.
    url.clear();
    appendPathURL(url, path.first(path.size() - 1));
    out.append("<tr class=\"up\"><td>");
    appendLinkStart(out, url);
    out.append(">返回上级</a>");
    out.append(kDirCells);
  }

  url.clear();
  appendPathURL(url, path);
  // Marks the end of the prefix that all subdirectory links share. Each row cuts url back to it
  // before adding its own name: with the prefix "/docs/" (6 bytes), "img" gives "/docs/img/", and
  // the next row starts again from 6 bytes.
  const size_t baseLength = url.size();
  for (size_t i = 0; i < node.DirectoryCount(); ++i) {
    const core::IndexNode dir = node.Directory(i);
    std::string_view name = dir.Name();
    url.resize(baseLength);
    utils::AppendEscapedPathSegment(url, name);
    url.push_back('/');
    out.append("<tr class=\"dir\" title=\"");
    appendTotals(out, dir);
    out.append("\"><td>");
    appendLinkStart(out, url);
    out.push_back('>');
    appendName(out, name);
    // The slash stands outside the bdi element, so a right-to-left name cannot pull it to its
    // other side.
    out.append("/</a>");
    out.append(kDirCells);
  }

  // One buffer is enough for all rows, because each formatted time is appended to the page before
  // the next row reuses it.
  TimeBuffer timeBuffer;
  for (size_t i = 0; i < node.FileCount(); ++i) {
    core::FileDetails file = node.File(i);
    out.append("<tr class=\"file\"><td>");
    appendLinkStart(out, fileURL(file, cfg));
    // Completes the tag left open by appendLinkStart. The file opens in a new tab, and noopener
    // denies that tab a handle on this page.
    out.append(" target=\"_blank\" rel=\"noopener\">");
    appendName(out, node.FileName(i));
    out.append("</a></td><td>文件</td><td>");
    AppendHtmlText(out, utils::FormatSize(file.Size));
    out.append("</td><td>");
    AppendHtmlText(out, formatTimeInto(file.LastModified, timeBuffer));
    out.append("</td></tr>\n");
  }

  out.append(kTail);
  return out;
}

}  // namespace tarnwick::webserver
