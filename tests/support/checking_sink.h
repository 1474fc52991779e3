// A page sink for tests of listings: collects the pages and notes every page that came while
// another was being taken, or came empty; it can fail at a chosen page.
//
// Thread safety: sink() may be called from any thread; `files` and `pages` are read after the
// listing (the listing never calls the sink concurrently, which `overlaps` checks).
#pragma once

#include <atomic>
#include <vector>

#include "core/cos/object_lister.h"
#include "core/index/types.h"
#include "utils/error.h"

namespace tarnwick::testing {

struct CheckingSink {
  // Fails with "sink says no" at page `fail_at` (from 1; 0: never).
  explicit CheckingSink(int fail_at = 0) : fail_at(fail_at) {}

  core::PageSink sink() {
    return [this](std::vector<core::FileInfo>& page) -> Status {
      if (inside.exchange(true)) ++overlaps;
      if (page.empty()) ++empty_pages;
      ++pages;
      Status status =
          pages == fail_at ? Status(Error("sink says no")) : core::CollectInto(files)(page);
      inside = false;
      return status;
    };
  }

  const int fail_at;
  std::vector<core::FileInfo> files;
  int pages = 0;
  int empty_pages = 0;
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
};

}  // namespace tarnwick::testing
