// The answers to directory routes: the HTML page of a folder, or its JSON listing on
// "?format=json" or an Accept that prefers JSON, sorted, paged or searched as its query asks.
//
// Answers are rendered from the engine's immutable tree once per tree, compressed once into gzip
// and brotli, and cached with their entity tag under their PageKey (see PageCache); each request
// picks its coding by Accept-Encoding and is answered 304 when its validators still hold. Its
// Last-Modified is the time its tree went into service (TreeClock) or the folder's last change.
// Searches and the pages of huge folders are rendered on the RenderPool, below the I/O threads'
// priority, shared by identical requests and dropped when their requests leave; a search has a
// deadline, and past the pool's queue bound the answer is 503 with Retry-After. A folder hidden
// from the visitor answers as one that does not exist. Until a tree is in service, directory
// requests are answered 503 with Retry-After (NotReadyReply).
//
// Thread safety: every member may be called from any thread. Stop cancels running renders and
// waits for their threads; no deferred answer completes after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "config/config.h"
#include "core/engine.h"
#include "site/answer.h"
#include "site/page_cache.h"
#include "site/page_reply.h"
#include "site/render_pool.h"
#include "site/routing.h"
#include "site/site_options.h"
#include "site/tree_clock.h"
#include "site/visibility.h"
#include "utils/context.h"

namespace tarnwick::site {

// Folders with at least this many rows are rendered on the render pool (about 4 MB of page).
inline constexpr size_t kDeferredRenderRows = 20000;

class DirectoryAnswers {
 public:
  // Reads the render pool's threads and bound, the search deadline and the whole-page cap of
  // `options`. The tree in service now is stamped as put into service now.
  DirectoryAnswers(core::IndexEngine& engine, const config::Config& cfg,
                   const SiteOptions& options);
  ~DirectoryAnswers();  // Stop()
  DirectoryAnswers(const DirectoryAnswers&) = delete;
  DirectoryAnswers& operator=(const DirectoryAnswers&) = delete;

  // The page or JSON listing (200 or 304), or 404, for a directory route; 503 while no tree is in
  // service; a deferred answer for a render too slow for the calling thread. `rights`: what the
  // visitor may see (null: everything; set, the answer is private to the visitor).
  Answer Handle(const Route& route, const DirectoryRequest& request,
                std::shared_ptr<const Visibility> rights);
  // The same, with a slow render computed on the calling thread.
  Reply HandleNow(const Route& route, const DirectoryRequest& request,
                  std::shared_ptr<const Visibility> rights);
  // The 503 answer at `route` while no tree is in service: why, and when the next try is.
  Reply NotReady(const Route& route, bool json);
  // After a refresh succeeded: the tree now in service is stamped as put into service now.
  void TreeRefreshed();

  // Where deferred renders run (see RenderPool), and the page cache's figures for /metrics.
  RenderPool& Renders() { return renders_; }
  uint64_t CacheHits() const { return cache_.Hits(); }
  uint64_t CacheMisses() const { return cache_.Misses(); }

  // Cancels running renders and waits for their threads.
  void Stop() { renders_.Stop(); }

 private:
  struct PageJob;
  class DeferredRender;

  // The page `route` asks for, or the reply that stands in for it (503, 404).
  std::variant<Reply, PageJob> find(const Route& route, const DirectoryRequest& request,
                                    std::shared_ptr<const Visibility> rights);
  // The reply to `job` made on the calling thread: rendered here unless slow, or found cached;
  // nullopt when the render pool must render it.
  std::optional<Reply> answerHere(const PageJob& job);
  // The page of `job`, rendered (`stop`: ends it early) and compressed.
  PageCache::PagePtr render(const PageJob& job, const utils::Context* stop) const;
  // The page of a slow `job`, as the render pool makes it: from the cache, or rendered and cached.
  PageCache::PagePtr renderShared(const PageJob& job, const utils::Context& stop);
  static Reply replyOf(const PageJob& job, const PageCache::PagePtr& page);

  core::IndexEngine& engine_;
  const config::Config& cfg_;
  const std::chrono::steady_clock::duration search_timeout_;
  const size_t max_whole_page_;
  PageCache cache_;
  TreeClock clock_;
  RenderPool renders_;
};

}  // namespace tarnwick::site
