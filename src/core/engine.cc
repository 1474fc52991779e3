#include "core/engine.h"

#include <functional>
#include <mutex>
#include <utility>

#include "core/cos/bucket_lister.h"
#include "core/index/indexer.h"
#include "utils/logger.h"

namespace tarnwick::core {

Result<std::unique_ptr<IndexEngine>> NewIndexEngine(const config::Config& cfg,
                                                    const utils::Clock& clock) {
  auto lister = NewBucketLister(cfg);
  if (!lister) return Wrap("创建 COS 客户端失败", lister.error());
  return std::make_unique<IndexEngine>(std::move(lister).value(), cfg, clock);
}

IndexEngine::IndexEngine(std::shared_ptr<const ObjectLister> lister, const config::Config& cfg,
                         const utils::Clock& clock)
    : lister_(std::move(lister)),
      config_(cfg),
      scheduler_([this](const utils::Context& ctx) { return listAndCount(ctx); }, clock) {}

Status IndexEngine::Refresh(const utils::Context& ctx) { return scheduler_.Run(ctx); }

Status IndexEngine::listAndCount(const utils::Context& ctx) {
  const auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    listing_ = true;
    taken_.clear();
  }
  Result<std::shared_ptr<const IndexTree>> built = listAndBuild(ctx);
  // Changes taken in while the listing ran are taken in again over its tree: most of the work
  // outside the lock, the few that came meanwhile under it.
  std::shared_ptr<const TreeChanges> rebased;
  size_t rebasedCount = 0;
  if (built.ok()) {
    std::vector<KeyState> taken;
    {
      std::shared_lock lock(mu_);
      taken = taken_;
    }
    rebasedCount = taken.size();
    if (!taken.empty()) {
      rebased = TreeChanges::Apply(nullptr, **built, config_.Prefix, taken, 0,
                                   std::chrono::system_clock::now());
    }
  }
  const auto end = std::chrono::system_clock::now();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::shared_ptr<const IndexTree> retired;
  {
    // The served tree and the figures that describe it change together, so /healthz and /metrics
    // never report the previous refresh's outcome beside the new tree.
    std::unique_lock tree_lock(mu_);
    std::lock_guard stats_lock(stats_mu_);
    stats_.last_failed = !built.ok();
    listing_ = false;
    if (built.ok()) {
      if (taken_.size() > rebasedCount) {
        rebased = TreeChanges::Apply(rebased, **built, config_.Prefix,
                                     std::span<const KeyState>(taken_).subspan(rebasedCount),
                                     ++change_version_, std::chrono::system_clock::now());
      }
      changes_ = std::move(rebased);
      retired = std::exchange(tree_, std::move(built).value());
      ++stats_.successes;
      stats_.last_success_seconds = took.count();
      stats_.last_success_end = end;
    } else {
      ++stats_.failures;
      stats_.last_failure_end = end;
      stats_.last_failure = built.error();
    }
    taken_.clear();
  }
  if (!built.ok()) return built.error();
  // The old tree is released here, outside the locks; readers may still hold it.
  retired.reset();
  utils::IndexLog("索引刷新完成，记录已更新");
  return Ok();
}

RefreshStats IndexEngine::Stats() const {
  std::lock_guard lock(stats_mu_);
  return stats_;
}

Result<std::shared_ptr<const IndexTree>> IndexEngine::listAndBuild(const utils::Context& ctx) {
  utils::IndexLog("开始刷新索引数据，存储桶: {}, 区域: {}", config_.Bucket, config_.Region);
  // The prefix is read once so that listing and building agree even if the record changes.
  const std::string prefix = config_.Prefix;
  // Each page is folded into the new tree as it arrives, so the whole listing is never held. The
  // builder works outside the lock, so page requests never wait for a listing or a build; a failed
  // listing drops it with its part of a tree.
  TreeBuilder builder(prefix);
  Status listed = lister_->ListPages(ctx, prefix, [&builder](std::vector<FileInfo>& page) {
    builder.Add(page);
    return Ok();
  });
  if (!listed.ok()) return Wrap("列出文件失败", listed.error());
  utils::IndexLog("共获取到 {} 个文件", builder.Added());
  return builder.Finish();
}

ServedIndex IndexEngine::CurrentIndex() const {
  std::shared_lock lock(mu_);
  return {tree_, changes_};
}

std::optional<Folder> IndexEngine::GetFolder(std::span<const std::string> segments) const {
  return Folder::At(CurrentIndex(), segments);
}

std::vector<ChangeResult> IndexEngine::TakeChanges(std::span<const KeyState> states) {
  std::lock_guard take(take_mu_);
  std::vector<ChangeResult> results;
  // Worked out beside the readers, swapped in under the lock; a refresh that swapped its tree in
  // meanwhile takes the states in itself (they are logged first), so they are not applied twice.
  ServedIndex index;
  uint64_t version = 0;
  {
    std::lock_guard lock(mu_);
    index = {tree_, changes_};
    version = ++change_version_;
    if (listing_) taken_.insert(taken_.end(), states.begin(), states.end());
  }
  if (!index.tree) return std::vector<ChangeResult>(states.size(), ChangeResult::kSkipped);
  auto next = TreeChanges::Apply(index.changes, *index.tree, config_.Prefix, states, version,
                                 std::chrono::system_clock::now(), &results);
  std::shared_ptr<const IndexTree> folded;
  if (next->Files() > kFoldChangesAt) folded = fold({index.tree, next});
  std::shared_ptr<const IndexTree> retired;
  {
    std::lock_guard lock(mu_);
    if (tree_ == index.tree) {
      if (folded) {
        retired = std::exchange(tree_, std::move(folded));
        changes_.reset();
      } else {
        changes_ = std::move(next);
      }
    } else {
      // A refresh swapped its tree in: it took the logged states in over it. Those taken in
      // before its listing began are in its listing.
    }
  }
  return results;
}

std::shared_ptr<const IndexTree> IndexEngine::fold(const ServedIndex& index) const {
  utils::IndexLog("合并 {} 个变更到索引树", index.changes->Files());
  TreeBuilder builder(config_.Prefix);
  // A walk in path order (a folder's files and sub-folders by name, a folder's name taken with its
  // "/"), which is the order a listing hands keys in.
  std::function<void(const Folder&)> walk = [&](const Folder& folder) {
    size_t d = 0, f = 0;
    std::string dirName;
    while (d < folder.DirectoryCount() || f < folder.FileCount()) {
      bool takeDir = f == folder.FileCount();
      if (!takeDir && d < folder.DirectoryCount()) {
        dirName.assign(folder.DirectoryName(d)).push_back('/');
        takeDir = dirName < folder.FileName(f);
      }
      if (takeDir) {
        walk(folder.Directory(d++));
      } else {
        FileDetails file = folder.File(f++);
        FileInfo info{std::move(file.Key), file.Size, std::move(file.LastModified)};
        builder.Add(info);
      }
    }
  };
  if (std::optional<Folder> root = Folder::At(index, {})) walk(*root);
  return builder.Finish();
}

bool IndexEngine::HasIndex() const {
  std::shared_lock lock(mu_);
  return tree_ != nullptr;
}

std::shared_ptr<const IndexTree> IndexEngine::CurrentTree() const {
  std::shared_lock lock(mu_);
  return tree_;
}

}  // namespace tarnwick::core
