// The key a directory answer is cached under (PageCache), and the one its render is shared under
// on the render pool: every value the answer's bytes depend on, so that two answers that could
// differ never share a key, and two requests for the same answer always do.
//
// Thread safety: plain values and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::site {

struct PageKey {
  std::string path;   // the cleaned path of the directory
  std::string links;  // LinkContext::CacheKey: the configuration values its links show
  // The folder's change version (core::Folder::Version): a folder changed since its tree was
  // listed is rendered again for each change at or below it. 0: unchanged.
  uint64_t change_version = 0;
  // Set for the JSON listing, which shows the prefix besides what the page shows.
  std::optional<std::string> json_prefix;
  std::string view;    // DirectoryView::CacheKey: sorted, paged, searched; empty: the plain rows
  std::string rights;  // Visibility::Key of the visitor's rights; empty: everything is seen

  // The key as text. Each part is length-prefixed, each optional one behind a tag of its own, so
  // different keys never make the same text.
  std::string Text() const;

  bool operator==(const PageKey&) const = default;
};

// Appends `part` to `key` prefixed by its length, so that different sequences of parts never
// make the same text.
void AppendKeyPart(std::string& key, std::string_view part);

}  // namespace tarnwick::site
