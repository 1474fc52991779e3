// A rendered directory answer as the page cache keeps it, and one request's reply from it.
//
// Thread safety: pure functions of their arguments; a cached page is immutable.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "site/page_cache.h"
#include "site/request.h"
#include "site/revalidation.h"
#include "site/routing.h"
#include "utils/context.h"

namespace tarnwick::site {

// What a directory request reads besides its route.
struct DirectoryRequest {
  std::string accept_encoding;
  std::string accept;
  Preconditions preconditions;
};

// What a directory answer reads of `request`: Accept-Encoding, Accept and its preconditions.
DirectoryRequest DirectoryRequestOf(const Request& request);

// The cached form of one rendered answer: plain bytes, both compressed forms and the tag. A page
// past `maxWholePage` keeps its compressed forms only (sent decoded when a client takes no
// coding). With `stop`, a render that it ends throws RenderStopped between the steps.
PageCache::PagePtr CachedAnswer(std::string plain, std::chrono::system_clock::time_point freshUntil,
                                size_t maxWholePage, const utils::Context* stop);

// One request's answer from a rendered page: 304 when its validators hold, otherwise the form of
// the page its Accept-Encoding takes. `owner` keeps the page alive while the body is written.
// With pre-signed links (`presign`), the page's own time is its signing time.
Reply PageReply(const CachedPage& page, const std::shared_ptr<const void>& owner,
                std::chrono::sys_seconds lastModified, std::optional<std::chrono::seconds> presign,
                bool json, const DirectoryRequest& request);

}  // namespace tarnwick::site
