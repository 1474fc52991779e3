// The engine's view of a bucket: something that lists every object under a prefix, a page at a
// time, into a sink (so a caller never has to hold the whole listing), and ListAllFiles, which
// collects those pages into one list.
//
// The COS client is the real implementation; tests put a lister of their own in its place to drive
// the engine and the web server in-process (for example one that blocks until released).
//
// Thread safety: implementations must allow ListPages (and so ListAllFiles) on several threads at
// once. Within one listing the sink is never called concurrently, and each call happens-after the
// one before it, so a sink may use state of its own without a lock of its own.
#pragma once

#include <functional>
#include <iterator>
#include <string_view>
#include <vector>

#include "core/index/file_info.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::core {

// Takes the next page of a listing: objects in the bucket's order, folder keys left out, never an
// empty page. The sink may move the records out of the page. An error it returns stops the listing,
// which then fails with that error; the sink is not called again.
using PageSink = std::function<Status(std::vector<FileInfo>& page)>;

// A sink that appends every page to `files`.
inline PageSink CollectInto(std::vector<FileInfo>& files) {
  return [&files](std::vector<FileInfo>& page) {
    if (files.empty()) {
      files.swap(page);
    } else {
      files.insert(files.end(), std::make_move_iterator(page.begin()),
                   std::make_move_iterator(page.end()));
    }
    return Ok();
  };
}

class ObjectLister {
 public:
  virtual ~ObjectLister() = default;

  // Hands every object under `prefix` to `sink`, page by page in the bucket's order, folder keys
  // left out. Fails with the first failed request or sink error; the pages already delivered are
  // then only a part of the listing, and the caller drops them. The context bounds the whole
  // listing.
  virtual Status ListPages(const utils::Context& ctx, std::string_view prefix,
                           const PageSink& sink) const = 0;

  // Every object under `prefix`, as ListPages delivers them, in one list; never a partial list.
  Result<std::vector<FileInfo>> ListAllFiles(const utils::Context& ctx,
                                             std::string_view prefix) const {
    std::vector<FileInfo> files;
    TW_RETURN_IF_ERROR(ListPages(ctx, prefix, CollectInto(files)));
    return files;
  }
};

}  // namespace tarnwick::core
