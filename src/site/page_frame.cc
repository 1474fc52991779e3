/*
 * Builds the HTML around and inside a listing by appending to one `out` string, so the calls must
 * come in document order. AppendPageStart opens the wrapper element and leaves it open;
 * kDocumentEnd in the header closes it after the caller's content. Rows and breadcrumbs share
 * AppendLinkStart and AppendName, which keep the escaping of URLs and names in one place. The
 * class on each row is what the style sheet goes by to pick its icon. No state is kept between
 * calls.
 */
#include "site/page_frame.h"

#include "utils/format.h"
#include "utils/security.h"
#include "site/html_escape.h"
#include "site/page_data.h"
#include "site/rows.h"

namespace tarnwick::site {
namespace {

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
    ".search{margin:0 0 0 auto;flex:0 1 260px;min-width:140px}\n"
    ".search input{width:100%;font:inherit;font-size:14px;padding:7px 12px;border:1px solid "
    "#cbd5e1;border-radius:6px;background:#fff;color:#0f172a}\n"
    ".search input:focus{outline:2px solid #93c5fd;border-color:#2563eb}\n"
    "th a{color:inherit;text-decoration:none}\n"
    "th a:hover{text-decoration:underline}\n"
    "th .dir-mark{color:#2563eb;margin-left:4px}\n"
    ".results{margin:-8px 0 16px;font-size:15px;font-weight:600}\n"
    ".pager{display:flex;flex-wrap:wrap;gap:6px;align-items:center;margin-top:16px;"
    "font-size:14px;color:#64748b}\n"
    ".pager a,.pager b{padding:4px 10px;border-radius:6px;border:1px solid #e5e9f2;"
    "background:#fff;color:#2563eb;text-decoration:none}\n"
    ".pager b{background:#2563eb;color:#fff;border-color:#2563eb}\n"
    "td:first-child{min-width:12em}\n"
    "@media (max-width:640px){.wrapper{padding:20px 12px 32px}th,td{padding:12px}"
    "th:nth-child(2),td:nth-child(2){display:none}}\n"
    // Phones: names wrap and the time takes two lines, the date (ten digits wide at most) above
    // the time of day. The name's link is a block with its icon at the left, so that a
    // directory's "/" follows the last line of its name.
    "@media (max-width:560px){th,td{padding:10px}td:first-child{min-width:5em}"
    "td:not(:first-child){font-size:13px}"
    "td:nth-child(4){white-space:normal;overflow-wrap:anywhere;min-width:calc(10ch + 20px)}"
    "td a{display:block;position:relative;padding-left:28px}"
    "td a::before{position:absolute;left:0;top:1px;margin:0}}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"wrapper\">\n"
    "<div class=\"nav-bar\">\n"
    "<nav class=\"breadcrumb\">";

constexpr std::string_view kBreadcrumbSeparator = "<span class=\"sep\">›</span>";

// Writes `value` as an attribute value in which every control character is a numeric character
// reference ("&#1;"), so that a form sends the value back byte for byte (AppendHtmlAttribute
// would write U+FFFD for most of them).
void appendExactAttribute(std::string& out, std::string_view value) {
  // Start of the stretch not yet written; the bytes from here up to `i` hold no control character.
  // For "a", 0x01, "b" the loop writes "a" and "&#1;" and sets `run` to 2, and the last call
  // writes "b".
  size_t run = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    // Unsigned, since a signed char would make UTF-8 bytes from 0x80 up negative, and the test
    // below would take them for control characters and break up the sequence.
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    AppendHtmlAttribute(out, value.substr(run, i - run));
    out.append("&#").append(std::to_string(c)).push_back(';');
    run = i + 1;
  }
  AppendHtmlAttribute(out, value.substr(run));
}

}  // namespace

void AppendName(std::string& out, std::string_view name) {
  out.append("<bdi>");
  AppendHtmlText(out, name);
  out.append("</bdi>");
}

void AppendLinkStart(std::string& out, std::string_view url) {
  out.append("<a href=\"");
  AppendSafeURLAttribute(out, url);
  out.push_back('"');
}

void AppendTotals(std::string& out, const FolderTotals& totals) {
  out.append("共 ");
  out.append(std::to_string(totals.files));
  out.append(" 个文件，总计 ");
  AppendHtmlAttribute(out, utils::FormatSize(totals.bytes));  // fit for text and attribute
}

void AppendPageStart(std::string& out, std::span<const std::string> segments,
                     std::string_view cleanedPath, std::string_view searchText) {
  out.append(kHead);
  // No segments means the root, which has no last name to show, and back() on an empty span is
  // undefined.
  AppendHtmlText(out, segments.empty() ? kRootTitle : std::string_view(segments.back()));
  // Opens the wrapper, the navigation bar and the breadcrumb nav. The nav is closed after the last
  // link and the bar after the refresh form; the wrapper stays open.
  out.append(kStyleAndNavStart);

  std::string url;  // the last breadcrumb's: this folder's own page
  bool first = true;
  ForEachBreadcrumbRow(segments, [&](const Row& crumb) {
    // Written before every link but the first, so that the last child of the nav is a link: the
    // `.breadcrumb a:last-child` rule, which makes the current folder's name bolder, depends on
    // it.
    if (!first) out.append(kBreadcrumbSeparator);
    first = false;
    AppendLinkStart(out, crumb.url);
    out.push_back('>');
    AppendName(out, crumb.text);
    out.append("</a>");
    url = crumb.url;
  });
  out.append("</nav>\n");

  // The search field sends q to this directory's own page.
  out.append("<form class=\"search\" method=\"GET\" action=\"");
  // A GET form replaces any query in its action with its own fields, so a new search starts with
  // `q` alone, without the sort order or page of the current view.
  AppendSafeURLAttribute(out, url);
  out.append(
      "\" role=\"search\"><input type=\"search\" name=\"q\" placeholder=\"搜索文件或目录\" "
      "aria-label=\"搜索文件或目录\" value=\"");
  AppendHtmlAttribute(out, searchText);
  out.append("\"></form>\n");

  out.append(
      "<form method=\"POST\" action=\"/refresh\">"
      "<input type=\"hidden\" name=\"path\" value=\"");
  // The empty test comes first because back() on an empty view is undefined. "/docs" is posted as
  // "/docs/"; a path already ending in "/" goes out as it is.
  if (cleanedPath.empty() || cleanedPath.back() != '/') {
    appendExactAttribute(out, ensureTrailingSlash(cleanedPath));
  } else {
    appendExactAttribute(out, cleanedPath);
  }
  out.append("\"><button type=\"submit\">刷新索引</button></form>\n</div>\n");
}

// Writes four cells: name, kind, size, time. Their number and order must match kDirCells and the
// style sheet, which hides the second column on screens up to 640px wide and lets the fourth wrap
// up to 560px.
void AppendFileRow(std::string& out, std::string_view text, const core::FileDetails& file,
                   std::string_view url, TimeBuffer& timeBuffer) {
  out.append("<tr class=\"file\"><td>");
  AppendLinkStart(out, url);
  out.append(" target=\"_blank\" rel=\"noopener\">");
  AppendName(out, text);
  out.append("</a></td><td>文件</td><td>");
  AppendHtmlText(out, utils::FormatSize(file.Size));
  out.append("</td><td>");
  AppendHtmlText(out, formatTimeInto(file.LastModified, timeBuffer));
  out.append("</td></tr>\n");
}

void AppendDirectoryRow(std::string& out, std::string_view url, std::string_view text,
                        const FolderTotals& totals) {
  out.append("<tr class=\"dir\" title=\"");
  // Runs inside the open title attribute, so AppendTotals may write only what is fit for an
  // attribute value: no raw quotes.
  AppendTotals(out, totals);
  out.append("\"><td>");
  AppendLinkStart(out, url);
  out.push_back('>');
  AppendName(out, text);
  // The slash stands outside the name's bdi element, so it follows the name even when the name
  // reads right to left.
  out.append("/</a>");
  // kDirCells begins by closing the name cell and ends by closing the row, so it has to come
  // straight after the link.
  out.append(kDirCells);
}

void AppendPager(std::string& out, std::string_view baseURL, DirectoryView view, size_t pages) {
  if (pages <= 1) return;
  // Kept apart because `link` overwrites `view.page` with each target. `view` is this function's
  // own copy, so the caller's view is untouched.
  const size_t current = view.page;
  out.append("<nav class=\"pager\" aria-label=\"分页\">");
  auto link = [&](size_t page, std::string_view text) {
    view.page = page;
    std::string url(baseURL);
    url += ViewQueryString(view);
    AppendLinkStart(out, url);
    out.push_back('>');
    out.append(text);
    out.append("</a>");
  };
  if (current > 1) link(current - 1, "‹ 上一页");
  // The first and last pages, and those near the current one.
  size_t shown = 0;
  // On page 10 of 20 this gives 1 … 8 9 10 11 12 … 20, with 10 in bold and the others as links.
  for (size_t page = 1; page <= pages; ++page) {
    // Added to `page` rather than subtracted from `current`, because `current - 2` would wrap
    // round to a huge unsigned value on page 1.
    const bool near = page + 2 >= current && page <= current + 2;
    if (page != 1 && page != pages && !near) {
      // `shown` stays at the last page written, so a gap gets one mark, at its first page: with
      // `shown` at 1, page 2 writes it and pages 3 to 7 write nothing.
      if (page == shown + 1) out.append("<span>…</span>");
      continue;
    }
    if (page == current) {
      out.append("<b>").append(std::to_string(page)).append("</b>");
    } else {
      link(page, std::to_string(page));
    }
    shown = page;
  }
  if (current < pages) link(current + 1, "下一页 ›");
  out.append("</nav>\n");
}

}  // namespace tarnwick::site
