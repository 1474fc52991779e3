#include "site/site.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "config/duration.h"
#include "core/cos/client.h"
#include "site/access_gate.h"
#include "site/compression.h"
#include "site/events_endpoint.h"
#include "site/form.h"
#include "site/json_listing.h"
#include "site/link_context.h"
#include "site/negotiation.h"
#include "site/not_ready_page.h"
#include "site/page.h"
#include "site/page_data.h"
#include "site/page_reply.h"
#include "site/render_stop.h"
#include "site/request_checks.h"
#include "site/url_path.h"
#include "site/view_query.h"
#include "utils/logger.h"
#include "utils/time_text.h"

namespace tarnwick::site {
namespace {

constexpr size_t kCacheBytes = 64 << 20;
constexpr size_t kCacheShards = 4;
// The compressed-only pages of huge folders (a 300,000-file folder: about 66 MB of page, some
// 12 MB in its two compressed forms).
constexpr size_t kLargeCacheBytes = 256 << 20;

// The render pool's threads unless set: one a core but one, at least two, so that one huge render
// never holds up every search. They run below the I/O threads' priority and so take what page
// answers leave.
size_t renderThreads(size_t configured) {
  if (configured) return configured;
  const unsigned cores = std::thread::hardware_concurrency();
  return std::max(2u, cores > 1 ? cores - 1 : 1);
}

}  // namespace

// A directory answer whose render is too slow for an I/O thread (a search, or the page of a huge
// folder): `work` runs on the render pool, shared by every request under `key`, and `answer` makes
// each request's reply from the page (its coding, 304).
struct Site::DirectoryAnswer {
  std::optional<Reply> reply;
  struct Render {
    std::string key;
    RenderPool::Work work;
    std::function<Reply(const PageCache::PagePtr&)> answer;
    bool search = false;  // searches have a deadline (SiteOptions::search_timeout)
  };
  std::optional<Render> deferred;
};

// A render on the pool, waited for by one request.
class Site::DeferredRender : public Deferred {
 public:
  DeferredRender(Site& site, DirectoryAnswer::Render render)
      : site_(site), render_(std::move(render)) {}

  void Start(std::function<void(Reply)> done) override {
    auto answer = render_.answer;
    RenderPool::Ticket ticket = site_.renders_.Submit(
        render_.key, std::move(render_.work),
        [done, answer = std::move(answer)](RenderPool::Outcome outcome) {
          if (outcome.page) {
            done(answer(outcome.page));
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
    if (left_) site_.renders_.Withdraw(ticket_);
  }
  void Leave() override {
    std::lock_guard lock(mu_);
    left_ = true;
    if (ticket_) site_.renders_.Withdraw(ticket_);
  }
  std::optional<std::chrono::steady_clock::duration> Deadline() const override {
    if (!render_.search) return std::nullopt;
    return site_.options_.search_timeout;
  }
  Reply TimedOut() const override { return SearchTimedOutReply(); }
  bool Sheddable() const override { return true; }

 private:
  Site& site_;
  DirectoryAnswer::Render render_;
  std::mutex mu_;
  RenderPool::Ticket ticket_;  // guarded by mu_
  bool left_ = false;          // guarded by mu_
};

// A refresh for one POST /refresh, under the refresh deadline, asked of the engine's scheduler.
// Leaving cancels the request's context: it leaves its group at once (the listing goes on for the
// others, and is cancelled when nobody waits any more) and is answered with that context's error,
// which the index log keeps.
class Site::DeferredRefresh : public Deferred {
 public:
  DeferredRefresh(Site& site, RefreshRequest request)
      : site_(site),
        request_(std::move(request)),
        ctx_(utils::Context::WithTimeout(kRefreshTimeout)) {}

  void Start(std::function<void(Reply)> done) override {
    site_.refresh(request_, ctx_, std::move(done));
  }
  void Leave() override { ctx_.Cancel(); }
  std::optional<std::chrono::steady_clock::duration> Deadline() const override {
    return std::nullopt;  // the refresh's own deadline answers
  }
  Reply TimedOut() const override { return TextReply(504, "504 Gateway Timeout"); }
  bool Sheddable() const override { return false; }

 private:
  Site& site_;
  RefreshRequest request_;
  utils::Context ctx_;
};

Site::Site(core::IndexEngine& engine, const config::Config& cfg, SiteOptions options)
    : engine_(engine),
      cfg_(cfg),
      options_(options),
      cache_(kCacheBytes, options.max_whole_page, kCacheShards, kLargeCacheBytes),
      renders_(renderThreads(options.render_threads), options.max_queued_renders) {
  if (auto interval = config::ParseDuration(cfg.Index.RefreshInterval)) {
    refresh_interval_ = *interval;
  }
  if (cfg.Events) {
    std::shared_ptr<const core::RangeLister> lister = options.hint_lister;
    if (!lister) {
      auto client = core::NewCosClient(cfg);
      if (client.ok()) {
        lister = std::move(*client);
      } else {
        startup_error_ = Wrap("创建 COS 客户端失败", client.error());
      }
    }
    if (lister) hints_ = std::make_unique<core::ChangeHints>(engine, lister, cfg.Prefix);
  }
  if (cfg.Access) {
    auto access = AccessControl::Create(*cfg.Access);
    if (access.ok()) {
      access_ = std::move(*access);
    } else {
      startup_error_ = Wrap("读取访问控制设置失败", access.error());
    }
  }
  // The tree of the start-up refresh went into service just before the site was made.
  clock_.Stamp(engine.CurrentTree(), std::chrono::system_clock::now());
}

Site::~Site() { Stop(); }

void Site::SetHostCheck(HostCheck check) {
  std::lock_guard lock(host_mu_);
  host_check_ = std::move(check);
}

void Site::Start() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || started_) return;
    started_ = true;
  }
  core::RefreshScheduler& scheduler = engine_.Refreshes();
  auto stamp = [this](const Status& status) {
    if (status.ok()) treeRefreshed();
  };
  if (refresh_interval_.count() > 0)
    scheduler.StartPeriodic(refresh_interval_, kRefreshTimeout, stamp);
  // Pages answer at once, 503 until a tree is in service; the tries run beside them.
  if (options_.retry_until_tree && !engine_.HasIndex())
    scheduler.StartRetries(kRefreshTimeout, stamp);
}

void Site::Stop() {
  std::set<core::RefreshScheduler::Ticket> waiting;
  bool started = false;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    started = started_;
    waiting.swap(refreshes_);
  }
  // The engine outlives the site and may serve another; only what the site asked for ends.
  core::RefreshScheduler& scheduler = engine_.Refreshes();
  if (started) {
    scheduler.StopPeriodic();
    scheduler.StopRetries();
  }
  for (const auto& ticket : waiting) scheduler.Withdraw(ticket);
  if (hints_) hints_->Stop();
  renders_.Stop();
}

Answer Site::Handle(const Request& request) {
  Answer answer;
  bool allowed = true;
  const std::optional<std::string_view> host = request.Header("Host");
  if (host) {
    std::lock_guard lock(host_mu_);
    allowed = host_check_.Allows(*host);
  }
  if (!allowed) {
    answer.reply = TextReply(421, kMisdirectedText);  // another site's name: DNS rebinding
    return answer;
  }
  // Hints are signed by the notifier, not sent by a visitor: they need no visitor's identity.
  if (hints_ && request.method == "POST" &&
      std::string_view(request.target).substr(0, request.target.find('?')) == kEventsPath) {
    answer.reply = events(request);
    return answer;
  }
  // Under [access] nothing is answered, not even a redirect, before the visitor is known.
  std::shared_ptr<const Visibility> rights;
  if (!startup_error_.ok()) {
    answer.reply = TextReply(500, "500 Internal Server Error");
    return answer;
  }
  if (access_) {
    GateOutcome gate =
        PassGate(*access_, AccessRequestOf(*access_, request), std::chrono::steady_clock::now());
    if (gate.refusal) {
      answer.reply = std::move(gate.refusal);
      return answer;
    }
    if (gate.verify) {
      answer.deferred = Login(request);
      return answer;
    }
    rights = std::move(gate.rights);
  }
  Route route = RouteRequest(request.method, request.target);
  switch (route.kind) {
    case Route::Kind::kReply:
      answer.reply = std::move(route.reply);
      break;
    case Route::Kind::kDirectory: {
      DirectoryAnswer found = answerDirectory(route, DirectoryRequestOf(request), rights);
      if (found.reply) {
        answer.reply = std::move(found.reply);
      } else {
        answer.deferred = std::make_unique<DeferredRender>(*this, std::move(*found.deferred));
      }
      break;
    }
    case Route::Kind::kRefresh: {
      if (IsCrossSiteRequest(request.Header("Origin"),
                             request.Header("Sec-Fetch-Site").value_or(""), host.value_or(""))) {
        answer.reply = TextReply(403, "禁止跨站刷新");
        break;
      }
      answer.deferred = std::make_unique<DeferredRefresh>(
          *this, RefreshRequest{std::move(route.query),
                                std::string(request.Header("Content-Type").value_or("")),
                                request.body, std::move(rights)});
      break;
    }
  }
  return answer;
}

Reply Site::Directory(const Route& route, const DirectoryRequest& request,
                      std::shared_ptr<const Visibility> rights) {
  DirectoryAnswer answer = answerDirectory(route, request, rights);
  if (answer.reply) return std::move(*answer.reply);
  PageCache::PagePtr page;
  try {
    page = answer.deferred->work(utils::Context());
  } catch (const std::exception& e) {
    return RenderFailedReply(e.what());
  }
  return answer.deferred->answer(page);
}

void Site::treeRefreshed() {
  clock_.Stamp(engine_.CurrentTree(), std::chrono::system_clock::now());
}

Reply Site::notReady(const Route& route, bool json) {
  const core::RefreshStats refresh = engine_.Stats();
  const std::string reason = refresh.last_failure_end ? VisitorReason(refresh.last_failure) : "";
  const auto retryAfter = FirstTreeProgress().RetryAfter(std::chrono::steady_clock::now());
  return NotReadyReply(route.segments, route.cleaned_path, json, reason, retryAfter);
}

Reply Site::RenderFailedReply(const std::string& error) {
  return TextReply(500, fmt::format("渲染页面失败: {}", error));
}

Reply Site::BusyReply() {
  Reply reply = TextReply(503, "503 服务繁忙，请稍后再试");
  reply.retry_after = "2";
  return reply;
}

Reply Site::SearchTimedOutReply() {
  Reply reply = TextReply(503, "503 搜索超时，请稍后再试");
  reply.retry_after = "5";
  return reply;
}

Site::DirectoryAnswer Site::answerDirectory(const Route& route, const DirectoryRequest& request,
                                            const std::shared_ptr<const Visibility>& rights) {
  const bool json =
      QueryValue(route.query, "format").value_or("") == "json" || PrefersJson(request.accept);
  // Checked first: a tree, once in service, is never taken away, so the look-up below has one.
  if (!engine_.HasIndex()) return {notReady(route, json), std::nullopt};
  std::optional<core::Folder> dir = engine_.GetFolder(route.segments);
  // A folder hidden from the visitor answers as one that does not exist.
  if (!dir || (rights && !route.segments.empty() && rights->HidesFolder(route.segments))) {
    return {TextReply(404, "404 page not found"), std::nullopt};
  }
  const std::shared_ptr<const core::IndexTree> tree = dir->Index().tree;
  auto modified = clock_.TimeOf(tree, std::chrono::system_clock::now());
  if (const core::FolderChanges* changes = dir->Changes()) {
    modified = std::max(modified, changes->changed_at);
  }
  const auto lastModified = std::chrono::floor<std::chrono::seconds>(modified);
  const LinkContext links(cfg_, std::chrono::system_clock::now());
  std::string key = PageCache::Key(route.cleaned_path, {}, {}, {}, {}) + links.CacheKey();
  // A folder changed since its tree was listed is rendered again for each change at or below it;
  // the renders of folders no change touched stay.
  if (const uint64_t version = dir->Version()) key += fmt::format("\nchange {}", version);
  if (json) {
    // The listing also shows the prefix; a distinct suffix keeps it apart from the page.
    key += PageCache::Key("json", cfg_.Prefix, {}, {}, {});
  }
  // Sorted, paged and search answers are cached like plain ones, each under its parsed view.
  DirectoryView view = ParseDirectoryView(route.query);
  if (const std::string viewKey = view.CacheKey(); !viewKey.empty()) {
    key += PageCache::Key("view", viewKey, {}, {}, {});
  }
  // Visitors with the same rights share renders.
  if (rights && !rights->SeesEverything())
    key += PageCache::Key("rights", rights->Key(), {}, {}, {});
  const auto presign = links.Presign();

  auto answer = [lastModified, presign, json, request,
                 personal = rights != nullptr](const PageCache::PagePtr& page) {
    Reply reply = PageReply(*page, page, lastModified, presign, json, request);
    // Behind access rules a page is one visitor's view: shared caches must not keep it.
    if (personal) reply.cache_control = "private, no-cache";
    return reply;
  };
  auto render = [this, route, dir = *dir, view, json, lastModified, links, presign,
                 rights](const utils::Context* stop) {
    // Links are signed from the moment of the render on (whole seconds, as in their key time), so
    // at fresh_until each one still has half its life.
    std::shared_ptr<const TreeVisibility> shown;
    if (rights && !rights->SeesEverything()) {
      shown = std::make_shared<const TreeVisibility>(*rights, dir.Index());
    }
    const LinkContext signedLinks =
        links.SignedFrom(std::chrono::system_clock::now()).ShowingOnly(std::move(shown));
    const auto freshUntil = presign ? signedLinks.SignedAt() + *presign / 2
                                    : std::chrono::system_clock::time_point::max();
    std::string body;
    if (view.searching()) {
      body =
          json ? RenderSearchJson(route.segments, dir, signedLinks, view, stop)
               : RenderSearchPage(route.segments, route.cleaned_path, dir, signedLinks, view, stop);
    } else {
      body = json ? RenderDirectoryJson(route.segments, dir, signedLinks,
                                        utils::Rfc3339Utc(lastModified), view, stop)
                  : RenderDirectoryPage(route.segments, route.cleaned_path, dir, signedLinks, view,
                                        stop);
    }
    return CachedAnswer(std::move(body), freshUntil, options_.max_whole_page, stop);
  };

  // Counted without merging a changed folder's rows on this I/O thread (the render merges them).
  const bool slow = view.searching() || (!view.paged && dir->RowsAtMost() >= kDeferredRenderRows);
  if (!slow) {
    PageCache::PagePtr page;
    try {
      page = cache_.GetOrBuild(tree, key, [&] { return render(nullptr); });
    } catch (const std::exception& e) {
      return {RenderFailedReply(e.what()), std::nullopt};
    }
    return {answer(page), std::nullopt};
  }
  if (PageCache::PagePtr page = cache_.Get(tree, key)) {
    cache_.CountLookup(true);
    return {answer(page), std::nullopt};
  }
  DirectoryAnswer::Render deferred;
  // The tree's address keeps work for an old tree apart; the work holds the tree, so the address
  // is not reused while the work can still be joined.
  deferred.key = fmt::format("{}\n{}", static_cast<const void*>(tree.get()), key);
  deferred.work = [this, tree, key, render](const utils::Context& stop) {
    if (PageCache::PagePtr page = cache_.Get(tree, key)) return page;
    cache_.CountLookup(false);
    PageCache::PagePtr page = render(&stop);
    cache_.Put(tree, key, page);
    return page;
  };
  deferred.answer = std::move(answer);
  deferred.search = view.searching();
  return {std::nullopt, std::move(deferred)};
}

void Site::refresh(const RefreshRequest& request, const utils::Context& ctx,
                   std::function<void(Reply)> done) {
  auto value = FormValue("path", request.query, request.content_type, request.body);
  std::string target = RefreshRedirectTarget(value.value_or(""));
  if (request.rights && !request.rights->SeesEverything()) {
    // A folder hidden from the visitor is not refreshed into view: the answer lands on the root.
    const Route page = RouteRequest("GET", target);
    if (page.kind != Route::Kind::kDirectory || request.rights->HidesFolder(page.segments)) {
      target = "/";
    }
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
  }
  // What Stop must withdraw: the request until it is answered.
  struct Pending {
    core::RefreshScheduler::Ticket ticket;
    bool answered = false;
  };
  auto pending = std::make_shared<Pending>();
  // The answer is made on the scheduler's thread once the refresh that covers the request ends.
  auto answer = [this, pending, target = std::move(target),
                 done = std::move(done)](const Status& status) {
    Reply reply;
    if (status.ok()) {
      treeRefreshed();
      reply = RedirectReply(303, target, "POST");
    } else {
      // Visitors are told the kind of failure; the endpoint and request id go to the log only.
      utils::IndexLog("刷新索引失败: {}", status.error().message());
      reply = TextReply(500, fmt::format("刷新索引失败: {}", VisitorReason(status.error())));
      if (!engine_.HasIndex()) {
        // Still no tree: the page the button was pressed on answers again, in visitors' words.
        Route page = RouteRequest("GET", target);
        if (page.kind != Route::Kind::kDirectory) page = RouteRequest("GET", "/");
        reply = notReady(page, false);
      }
    }
    done(std::move(reply));
    // Last: until here Stop may find the request and withdraw it, which waits for this answer to
    // end, so the site outlives every use of it above.
    std::lock_guard lock(mu_);
    pending->answered = true;
    refreshes_.erase(pending->ticket);
  };
  core::RefreshScheduler::Ticket ticket = engine_.Refreshes().Submit(ctx, std::move(answer));
  if (!ticket) return;
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      pending->ticket = ticket;
      if (!pending->answered) refreshes_.insert(std::move(ticket));
      return;
    }
  }
  // Stop has passed: nothing may answer any more. Withdrawing waits for an answer being made,
  // which takes mu_, so it is called without it.
  engine_.Refreshes().Withdraw(ticket);
}

}  // namespace tarnwick::site
