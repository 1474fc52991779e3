/*
 * Splits a path on slashes and resolves its elements on a stack of views into the input. Joining
 * and taking the directory part both finish with that same cleaning.
 */
#include "utils/path.h"

#include <vector>

namespace tarnwick::utils {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t start = 0;
  // With <=, a trailing slash yields one last empty part, which is dropped; the final part moves
  // start to size + 1 and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);  // a relative path keeps its leading ".."; the root has no parent
      }
    } else {
      kept.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view element : elements) {
    // A leading empty element must not add a slash, or {"", "a"} would become the rooted "/a".
    if (element.empty()) continue;
    if (any) joined += '/';
    joined += element;
    any = true;
  }
  return any ? CleanPath(joined) : std::string();
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  // Keeping the slash makes "/a" give "/"; an empty prefix would clean to ".".
  return CleanPath(slash == std::string_view::npos ? std::string_view()
                                                   : path.substr(0, slash + 1));
}

}  // namespace tarnwick::utils
