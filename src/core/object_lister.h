// The engine's view of a bucket: something that lists every object under a prefix.
//
// The COS client is the real implementation; tests put a lister of their own in its place to drive
// the engine and the web server in-process (for example one that blocks until released).
//
// Thread safety: implementations must allow ListAllFiles on several threads at once.
#pragma once

#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/types.h"
#include "utils/error.h"

namespace tarnwick::core {

class ObjectLister {
 public:
  virtual ~ObjectLister() = default;
  // Every object under `prefix`, in the bucket's order, folder keys left out; never a partial
  // list. The context bounds the whole listing.
  virtual Result<std::vector<FileInfo>> ListAllFiles(const Context& ctx,
                                                     std::string_view prefix) const = 0;
};

}  // namespace tarnwick::core
