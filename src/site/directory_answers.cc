#include "site/directory_answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "site/deferred_replies.h"
#include "site/form.h"
#include "site/json_listing.h"
#include "site/link_context.h"
#include "site/negotiation.h"
#include "site/not_ready_page.h"
#include "site/page.h"
#include "site/page_key.h"
#include "site/search_page.h"
#include "site/view_query.h"
#include "utils/time_text.h"

namespace tarnwick::site {
namespace {

constexpr size_t kCacheBytes = 64 << 20;
constexpr size_t kCacheShards = 4;
// The compressed-only pages of huge folders (a 300,000-file folder: about 66 MB of page, some
// 12 MB in its two compressed forms).
constexpr size_t kLargeCacheBytes = 256 << 20;

}  // namespace

// What one request's answer is made from, found on the calling thread: the folder in the tree in
// service, the view asked for, the links, the cache key, and what the reply reads of the request.
struct DirectoryAnswers::PageJob {
  Route route;
  core::Folder dir;
  std::shared_ptr<const core::IndexTree> tree;
  DirectoryView view;
  bool json = false;
  std::chrono::sys_seconds last_modified;
  LinkContext links;
  std::shared_ptr<const Visibility> rights;  // null: everything is seen
  std::string key;                           // a PageKey's text
  DirectoryRequest request;

  // Searches, and the whole pages of huge folders, are too slow for an I/O thread. Counted without
  // merging a changed folder's rows on this thread (the render merges them).
  bool slow() const {
    return view.searching() || (!view.paged && dir.RowsAtMost() >= kDeferredRenderRows);
  }
};

// A render on the pool, waited for by one request.
class DirectoryAnswers::DeferredRender : public Deferred {
 public:
  DeferredRender(DirectoryAnswers& answers, std::shared_ptr<const PageJob> job)
      : answers_(answers), job_(std::move(job)) {}

  void Start(std::function<void(Reply)> done) override {
    // The tree's address keeps work for an old tree apart; the work holds the tree, so the address
    // is not reused while the work can still be joined.
    const std::string key =
        fmt::format("{}\n{}", static_cast<const void*>(job_->tree.get()), job_->key);
    RenderPool& renders = answers_.renders_;
    RenderPool::Ticket ticket = renders.Submit(
        key,
        [&answers = answers_, job = job_](const utils::Context& stop) {
          return answers.renderShared(*job, stop);
        },
        [done, job = job_](RenderPool::Outcome outcome) {
          if (outcome.value) {
            done(replyOf(*job, outcome.value));
          } else {
            done(outcome.stopped ? BusyReply() : RenderFailedReply(outcome.error));
          }
        });
    if (!ticket) {
      done(BusyReply());
      return;
    }
    std::lock_guard lock(mu_);
    ticket_ = std::move(ticket);
    if (left_) renders.Withdraw(ticket_);
  }
  void Leave() override {
    std::lock_guard lock(mu_);
    left_ = true;
    if (ticket_) answers_.renders_.Withdraw(ticket_);
  }
  std::optional<std::chrono::steady_clock::duration> Deadline() const override {
    if (!job_->view.searching()) return std::nullopt;
    return answers_.search_timeout_;
  }
  Reply TimedOut() const override { return SearchTimedOutReply(); }
  bool Sheddable() const override { return true; }

 private:
  DirectoryAnswers& answers_;
  const std::shared_ptr<const PageJob> job_;
  std::mutex mu_;
  RenderPool::Ticket ticket_;  // guarded by mu_
  bool left_ = false;          // guarded by mu_
};

DirectoryAnswers::DirectoryAnswers(core::IndexEngine& engine, const config::Config& cfg,
                                   const SiteOptions& options)
    : engine_(engine),
      cfg_(cfg),
      search_timeout_(options.search_timeout),
      max_whole_page_(options.max_whole_page),
      cache_(kCacheBytes, options.max_whole_page, kCacheShards, kLargeCacheBytes),
      renders_(DeferredWorkThreads(options.render_threads), options.max_queued_renders) {
  // The tree of the start-up refresh went into service just before the site was made.
  TreeRefreshed();
}

DirectoryAnswers::~DirectoryAnswers() { Stop(); }

void DirectoryAnswers::TreeRefreshed() {
  clock_.Stamp(engine_.CurrentTree(), std::chrono::system_clock::now());
}

Reply DirectoryAnswers::NotReady(const Route& route, bool json) {
  const core::RefreshStats refresh = engine_.Stats();
  const std::string reason = refresh.last_failure_end ? VisitorReason(refresh.last_failure) : "";
  const auto retryAfter =
      engine_.Refreshes().Retries().RetryAfter(engine_.Refreshes().clock().Now());
  return NotReadyReply(route.segments, route.cleaned_path, json, reason, retryAfter);
}

Answer DirectoryAnswers::Handle(const Route& route, const DirectoryRequest& request,
                                std::shared_ptr<const Visibility> rights) {
  Answer answer;
  auto found = find(route, request, std::move(rights));
  if (Reply* reply = std::get_if<Reply>(&found)) {
    answer.reply = std::move(*reply);
    return answer;
  }
  PageJob& job = std::get<PageJob>(found);
  answer.reply = answerHere(job);
  // Only a render on the pool needs the job beyond this call: it is shared with the render then.
  if (!answer.reply) {
    answer.deferred =
        std::make_unique<DeferredRender>(*this, std::make_shared<const PageJob>(std::move(job)));
  }
  return answer;
}

Reply DirectoryAnswers::HandleNow(const Route& route, const DirectoryRequest& request,
                                  std::shared_ptr<const Visibility> rights) {
  auto found = find(route, request, std::move(rights));
  if (Reply* reply = std::get_if<Reply>(&found)) return std::move(*reply);
  const PageJob& job = std::get<PageJob>(found);
  if (std::optional<Reply> reply = answerHere(job)) return std::move(*reply);
  PageCache::PagePtr page;
  try {
    page = renderShared(job, utils::Context());
  } catch (const std::exception& e) {
    return RenderFailedReply(e.what());
  }
  return replyOf(job, page);
}

std::variant<Reply, DirectoryAnswers::PageJob> DirectoryAnswers::find(
    const Route& route, const DirectoryRequest& request, std::shared_ptr<const Visibility> rights) {
  const bool json =
      QueryValue(route.query, "format").value_or("") == "json" || PrefersJson(request.accept);
  // Checked first: a tree, once in service, is never taken away, so the look-up below has one.
  if (!engine_.HasIndex()) return NotReady(route, json);
  std::optional<core::Folder> dir = engine_.GetFolder(route.segments);
  // A folder hidden from the visitor answers as one that does not exist.
  if (!dir || (rights && !route.segments.empty() && rights->HidesFolder(route.segments))) {
    return TextReply(404, "404 page not found");
  }
  std::shared_ptr<const core::IndexTree> tree = dir->Index().tree;
  const auto now = std::chrono::system_clock::now();
  auto modified = clock_.TimeOf(tree, now);
  if (const core::FolderChanges* changes = dir->Changes()) {
    modified = std::max(modified, changes->changed_at);
  }
  const LinkContext links(cfg_, now);
  // Sorted, paged and search answers are cached like plain ones, each under its parsed view;
  // visitors with the same rights share renders.
  DirectoryView view = ParseDirectoryView(route.query);
  PageKey key;
  key.path = route.cleaned_path;
  key.links = links.CacheKey();
  key.change_version = dir->Version();
  if (json) key.json_prefix = cfg_.Prefix;
  key.view = view.CacheKey();
  if (rights) key.rights = rights->Key();
  return PageJob{route,
                 std::move(*dir),
                 std::move(tree),
                 std::move(view),
                 json,
                 std::chrono::floor<std::chrono::seconds>(modified),
                 links,
                 std::move(rights),
                 key.Text(),
                 request};
}

std::optional<Reply> DirectoryAnswers::answerHere(const PageJob& job) {
  if (!job.slow()) {
    PageCache::PagePtr page;
    try {
      page = cache_.GetOrBuild(job.tree, job.key, [&] { return render(job, nullptr); });
    } catch (const std::exception& e) {
      return RenderFailedReply(e.what());
    }
    return replyOf(job, page);
  }
  if (PageCache::PagePtr page = cache_.Get(job.tree, job.key)) {
    cache_.CountLookup(true);
    return replyOf(job, page);
  }
  return std::nullopt;
}

PageCache::PagePtr DirectoryAnswers::renderShared(const PageJob& job, const utils::Context& stop) {
  if (PageCache::PagePtr page = cache_.Get(job.tree, job.key)) return page;
  cache_.CountLookup(false);
  PageCache::PagePtr page = render(job, &stop);
  cache_.Put(job.tree, job.key, page);
  return page;
}

PageCache::PagePtr DirectoryAnswers::render(const PageJob& job, const utils::Context* stop) const {
  // Links are signed from the moment of the render on (whole seconds, as in their key time), so
  // at fresh_until each one still has half its life.
  std::shared_ptr<const TreeVisibility> shown;
  if (job.rights && !job.rights->SeesEverything()) {
    shown = std::make_shared<const TreeVisibility>(*job.rights, job.dir.Index());
  }
  const LinkContext links =
      job.links.SignedFrom(std::chrono::system_clock::now()).ShowingOnly(std::move(shown));
  const auto& presign = job.links.Presign();
  const auto freshUntil =
      presign ? links.SignedAt() + *presign / 2 : std::chrono::system_clock::time_point::max();
  const Route& route = job.route;
  std::string body;
  if (job.view.searching()) {
    body = job.json ? RenderSearchJson(route.segments, job.dir, links, job.view, stop)
                    : RenderSearchPage(route.segments, route.cleaned_path, job.dir, links, job.view,
                                       stop);
  } else {
    body = job.json ? RenderDirectoryJson(route.segments, job.dir, links,
                                          utils::Rfc3339Utc(job.last_modified), job.view, stop)
                    : RenderDirectoryPage(route.segments, route.cleaned_path, job.dir, links,
                                          job.view, stop);
  }
  return CachedAnswer(std::move(body), freshUntil, max_whole_page_, stop);
}

Reply DirectoryAnswers::replyOf(const PageJob& job, const PageCache::PagePtr& page) {
  Reply reply =
      PageReply(*page, page, job.last_modified, job.links.Presign(), job.json, job.request);
  // Behind access rules a page is one visitor's view: shared caches must not keep it.
  if (job.rights) reply.cache_control = "private, no-cache";
  return reply;
}

}  // namespace tarnwick::site
