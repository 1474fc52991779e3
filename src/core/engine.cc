#include "core/engine.h"

#include <mutex>
#include <utility>

#include "core/bucket_lister.h"
#include "core/indexer.h"
#include "utils/logger.h"

namespace tarnwick::core {

Result<std::unique_ptr<IndexEngine>> NewIndexEngine(const config::Config& cfg) {
  auto lister = NewBucketLister(cfg);
  if (!lister) return Wrap("创建 COS 客户端失败", lister.error());
  return std::make_unique<IndexEngine>(std::move(lister).value(), cfg);
}

IndexEngine::IndexEngine(std::shared_ptr<const ObjectLister> lister, const config::Config& cfg)
    : lister_(std::move(lister)),
      config_(cfg),
      scheduler_([this](const Context& ctx) { return listAndCount(ctx); }) {}

Status IndexEngine::Refresh(const Context& ctx) { return scheduler_.Run(ctx); }

Status IndexEngine::listAndCount(const Context& ctx) {
  const auto start = std::chrono::steady_clock::now();
  Result<std::shared_ptr<const IndexTree>> built = listAndBuild(ctx);
  const auto end = std::chrono::system_clock::now();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::shared_ptr<const IndexTree> retired;
  {
    // The served tree and the figures that describe it change together, so /healthz and /metrics
    // never report the previous refresh's outcome beside the new tree.
    std::unique_lock tree_lock(mu_, std::defer_lock);
    if (built.ok()) tree_lock.lock();
    std::lock_guard stats_lock(stats_mu_);
    stats_.last_failed = !built.ok();
    if (built.ok()) {
      retired = std::exchange(tree_, std::move(built).value());
      ++stats_.successes;
      stats_.last_success_seconds = took.count();
      stats_.last_success_end = end;
    } else {
      ++stats_.failures;
      stats_.last_failure_end = end;
      stats_.last_failure = built.error().message();
    }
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

Result<std::shared_ptr<const IndexTree>> IndexEngine::listAndBuild(const Context& ctx) {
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

std::optional<DirectoryRef> IndexEngine::GetDirectory(
    const std::vector<std::string>& segments) const {
  std::shared_lock lock(mu_);
  if (!tree_) return std::nullopt;
  IndexNode node = tree_->Root();
  for (const auto& segment : segments) {
    auto next = node.FindDirectory(segment);
    if (!next) return std::nullopt;
    node = *next;
  }
  return DirectoryRef{tree_, node};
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
