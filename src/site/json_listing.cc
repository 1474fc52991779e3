#include "site/json_listing.h"

#include <span>

#include "utils/security.h"
#include "site/html_escape.h"
#include "site/json_writer.h"
#include "site/page_data.h"
#include "site/render_stop.h"
#include "site/row_order.h"

namespace tarnwick::site {
namespace {

void appendField(std::string& out, std::string_view name, std::string_view value) {
  AppendJsonString(out, name);
  out.append(": ");
  AppendJsonString(out, value);
}

}  // namespace

std::string RenderDirectoryJson(const std::vector<std::string>& segments,
                                const core::IndexNode& node, const config::Config& cfg,
                                std::string_view refreshedAt, const DirectoryView& view,
                                const core::Context* stop) {
  const std::span<const std::string> base(segments);
  std::string path = "/";  // the decoded path of the directory, ending with "/"
  for (const std::string& segment : segments) {
    path.append(segment);
    path.push_back('/');
  }

  std::string out;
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
  const RowSlice rows = SliceRows(node, view);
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
  const size_t baseURLLength = url.size();
  std::string rowPath;
  bool first = true;
  size_t row = 0;
  for (uint32_t i : rows.dirs) {
    CheckStop(stop, ++row);
    const core::IndexNode dir = node.Directory(i);
    std::string_view name = dir.Name();
    url.resize(baseURLLength);
    utils::AppendEscapedPathSegment(url, name);
    url.push_back('/');
    rowPath.assign(path).append(name).push_back('/');
    out.append(first ? "\n  {" : ",\n  {");
    first = false;
    appendField(out, "name", name);
    out.append(", ");
    appendField(out, "path", rowPath);
    out.append(", ");
    appendField(out, "url", SafeURL(url));
    out.append(", \"files\": ");
    AppendJsonInteger(out, static_cast<int64_t>(dir.FilesBelow()));
    out.append(", \"bytes\": ");
    AppendJsonInteger(out, dir.BytesBelow());
    out.push_back('}');
  }
  out.append(rows.dirs.empty() ? "], \"files\": [" : "\n], \"files\": [");

  first = true;
  for (uint32_t i : rows.files) {
    CheckStop(stop, ++row);
    core::FileDetails file = node.File(i);
    out.append(first ? "\n  {" : ",\n  {");
    first = false;
    appendField(out, "name", node.FileName(i));
    out.append(", ");
    appendField(out, "key", file.Key);
    out.append(", \"size\": ");
    AppendJsonInteger(out, file.Size);
    out.append(", ");
    appendField(out, "last_modified", file.LastModified);
    out.append(", ");
    appendField(out, "url", SafeURL(fileURL(file, cfg)));
    out.push_back('}');
  }
  out.append(rows.files.empty() ? "]}\n" : "\n]}\n");
  return out;
}

}  // namespace tarnwick::site
