#include "core/parallel_listing.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::core {
namespace {

constexpr std::string_view kDelimiter = "/";
// Ranges per connection: more than one, so a worker that drew a small range takes another.
constexpr size_t kRangesPerConnection = 8;
// Folders looked into one level further at most (each costs one request).
constexpr size_t kMaxFoldersExpanded = 256;

// Runs job(0) ... job(count - 1) on up to `workers` threads, each taking the next index; stops
// handing out indices once `stop` returns true.
void runOnWorkers(size_t count, size_t workers, const std::function<void(size_t)>& job,
                  const std::function<bool()>& stop) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; !stop() && (i = next.fetch_add(1)) < count;) job(i);
  };
  std::vector<std::thread> threads;
  workers = std::min(workers, count);
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

// Keeps the first failure of several workers and stops the others.
class FirstFailure {
 public:
  explicit FirstFailure(Context group) : group_(std::move(group)) {}
  void Record(Error error) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = std::move(error);
    group_.Cancel();
  }
  bool Failed() const {
    std::lock_guard lock(mu_);
    return error_.has_value();
  }
  std::optional<Error> Get() const {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  Context group_;
  mutable std::mutex mu_;
  std::optional<Error> error_;
};

// The names of one delimiter page: its common prefixes and its keys.
void addNames(const ListPage& page, std::vector<std::string>& points) {
  points.insert(points.end(), page.common_prefixes.begin(), page.common_prefixes.end());
  for (const FileInfo& object : page.objects) points.push_back(object.Key);
}

}  // namespace

Result<std::vector<std::string>> FindSplitPoints(const Context& ctx, const CosClient& client,
                                                 std::string_view prefix, size_t ranges) {
  TW_ASSIGN_OR_RETURN(ListPage top, ListDelimitedPage(ctx, client, prefix, kDelimiter));
  std::vector<std::string> points;
  addNames(top, points);

  // One level further inside the top folders, looked into side by side.
  std::vector<std::string> folders = top.common_prefixes;
  if (folders.size() > kMaxFoldersExpanded) folders.resize(kMaxFoldersExpanded);
  if (!folders.empty() && points.size() < ranges) {
    const Context group = ctx.Child();
    FirstFailure failure(group);
    std::vector<std::vector<std::string>> inner(folders.size());
    runOnWorkers(
        folders.size(), std::max<size_t>(1, ranges / kRangesPerConnection),
        [&](size_t i) {
          auto page = ListDelimitedPage(group, client, folders[i], kDelimiter);
          if (!page) return failure.Record(page.error());
          addNames(*page, inner[i]);
        },
        [&] { return failure.Failed(); });
    if (auto error = failure.Get()) return *error;
    for (auto& names : inner) points.insert(points.end(), names.begin(), names.end());
  }

  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  // Evenly thinned to about the wanted number of ranges.
  if (ranges > 1 && points.size() > ranges - 1) {
    std::vector<std::string> kept;
    const size_t want = ranges - 1;
    for (size_t k = 1; k <= want; ++k)
      kept.push_back(std::move(points[k * points.size() / (want + 1)]));
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    points = std::move(kept);
  }
  return points;
}

Result<std::vector<FileInfo>> ListAllFilesParallel(const Context& ctx, const CosClient& client,
                                                   std::string_view prefix, int connections) {
  if (connections <= 1) return ListAllFiles(ctx, client, prefix);
  const size_t workers = static_cast<size_t>(connections);
  TW_ASSIGN_OR_RETURN(std::vector<std::string> points,
                      FindSplitPoints(ctx, client, prefix, workers * kRangesPerConnection));

  // Range i holds the keys in (points[i - 1], points[i]]; the first starts at the beginning, the
  // last runs to the end.
  const size_t count = points.size() + 1;
  std::vector<std::vector<FileInfo>> parts(count);
  const Context group = ctx.Child();
  FirstFailure failure(group);
  runOnWorkers(
      count, workers,
      [&](size_t i) {
        std::string_view after = i == 0 ? std::string_view() : points[i - 1];
        std::string_view upto = i + 1 == count ? std::string_view() : points[i];
        auto files = ListRange(group, client, prefix, after, upto);
        if (!files) return failure.Record(files.error());
        parts[i] = std::move(files).value();
      },
      [&] { return failure.Failed(); });
  if (auto error = failure.Get()) return *error;

  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<FileInfo> files;
  files.reserve(total);
  for (auto& part : parts) {
    std::move(part.begin(), part.end(), std::back_inserter(files));
    std::vector<FileInfo>().swap(part);  // each part's memory goes as soon as it is moved
  }
  return files;
}

}  // namespace tarnwick::core
