/*
 * Builds the listing as one string, appended from left to right: header fields, then the
 * directories array, then the files array. The row slice is taken first, and it supplies both the
 * paging numbers and the rows. A callback writes one object per row and switches arrays at the
 * first file row. That switch is made once and cannot be undone, so directory rows have to arrive
 * before file rows.
 */
#include "site/json_listing.h"

#include <span>

#include "site/html_escape.h"
#include "site/json_writer.h"
#include "site/page_data.h"
#include "site/row_order.h"
#include "site/rows.h"
#include "utils/security.h"

namespace tarnwick::site {
namespace {

// Escapes name and value but writes no separator, so callers append ", " between fields.
void appendField(std::string& out, std::string_view name, std::string_view value) {
  AppendJsonString(out, name);
  out.append(": ");
  AppendJsonString(out, value);
}

}  // namespace

std::string RenderDirectoryJson(const std::vector<std::string>& segments, const core::Folder& node,
                                const LinkContext& links, std::string_view refreshedAt,
                                const DirectoryView& view, const utils::Context* stop) {
  const config::Config& cfg = links.Config();
  const std::span<const std::string> base(segments);
  std::string path = "/";  // the decoded path of the directory, ending with "/"
  // Segments "docs" and "a b" give "/docs/a b/"; with no segments the path stays "/".
  for (const std::string& segment : segments) {
    path.append(segment);
    path.push_back('/');
  }

  std::string out;
  // Only an estimate to limit reallocation: 10 directories and 20 files reserve 512 + 1600 + 6400
  // = 8512 bytes, and longer output still grows.
  out.reserve(512 + node.DirectoryCount() * 160 + node.FileCount() * 320);
  out.push_back('{');
  appendField(out, "path", path);
  out.append(", ");
  appendField(out, "bucket", cfg.Bucket);
  out.append(", ");
  appendField(out, "region", cfg.Region);
  out.append(", ");
  appendField(out, "prefix", cfg.Prefix);
  out.append(", ");
  appendField(out, "refreshed_at", refreshedAt);
  const RowSlice rows = SliceRows(node, view, links.Shown());
  if (view.paged) {
    out.append(", \"total\": ");
    AppendJsonInteger(out, static_cast<int64_t>(rows.total));
    out.append(", \"page\": ");
    AppendJsonInteger(out, static_cast<int64_t>(rows.page));
    out.append(", \"per_page\": ");
    AppendJsonInteger(out, static_cast<int64_t>(view.per_page));
  }
  out.append(", \"directories\": [");

  std::string url;
  appendPathURL(url, base);
  std::string rowPath;
  bool first = true;
  bool inFiles = false;
  // Setting `first` back to true lets the first file row go without a leading comma, as the first
  // directory row did.
  auto startFiles = [&] {
    out.append(first ? "], \"files\": [" : "\n], \"files\": [");
    first = true;
    inFiles = true;
  };
  ForEachListingRow(node, rows, url, links, stop, [&](const Row& row) {
    if (!row.directory && !inFiles) startFiles();
    out.append(first ? "\n  {" : ",\n  {");
    first = false;
    appendField(out, "name", row.name);
    out.append(", ");
    if (row.directory) {
      rowPath.assign(path).append(row.name).push_back('/');
      appendField(out, "path", rowPath);
      out.append(", ");
      appendField(out, "url", SafeURL(row.url));
      out.append(", \"files\": ");
      AppendJsonInteger(out, static_cast<int64_t>(row.totals.files));
      out.append(", \"bytes\": ");
      AppendJsonInteger(out, row.totals.bytes);
    } else {
      appendField(out, "key", row.file.Key);
      out.append(", \"size\": ");
      AppendJsonInteger(out, row.file.Size);
      out.append(", ");
      appendField(out, "last_modified", row.file.LastModified);
      out.append(", ");
      appendField(out, "url", SafeURL(row.url));
    }
    out.push_back('}');
  });
  // With no file row the callback never opened the files array, so it is opened here and both
  // arrays appear in every listing.
  if (!inFiles) startFiles();
  out.append(first ? "]}\n" : "\n]}\n");
  return out;
}

}  // namespace tarnwick::site
