#include "core/cos/parallel_listing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cos/parallel_work.h"
#include "core/cos/split_points.h"
#include "utils/logger.h"

namespace tarnwick::core {
namespace {

// Ranges per connection: many, so that a worker that drew a small range takes another, and the
// front moves on quickly, which keeps the pages held back for later ranges few.
constexpr size_t kRangesPerConnection = 32;

// A page held back, packed into one buffer: as FileInfo records a page takes about half as much
// again (two strings with their own allocations per object).
class PackedPage {
 public:
  PackedPage() = default;
  // Takes the page's objects, leaving it empty.
  explicit PackedPage(std::vector<FileInfo>& page) : count_(page.size()) {
    size_t bytes = 0;
    for (const auto& f : page) bytes += sizeof(Header) + f.Key.size() + f.LastModified.size();
    bytes_.reserve(bytes);
    for (const auto& f : page) {
      const Header header{static_cast<uint32_t>(f.Key.size()),
                          static_cast<uint32_t>(f.LastModified.size()), f.Size};
      bytes_.append(reinterpret_cast<const char*>(&header), sizeof header);
      bytes_ += f.Key;
      bytes_ += f.LastModified;
    }
    std::vector<FileInfo>().swap(page);
  }

  size_t size() const { return count_; }

  std::vector<FileInfo> Unpack() const {
    std::vector<FileInfo> page(count_);
    const char* p = bytes_.data();
    for (auto& f : page) {
      Header header;
      std::memcpy(&header, p, sizeof header);
      p += sizeof header;
      f.Key.assign(p, header.key_len);
      p += header.key_len;
      f.LastModified.assign(p, header.time_len);
      p += header.time_len;
      f.Size = header.size;
    }
    return page;
  }

 private:
  struct Header {
    uint32_t key_len;
    uint32_t time_len;
    int64_t size;
  };
  std::string bytes_;
  size_t count_ = 0;
};

// Passes the pages of the ranges to the sink in key order while the ranges are being listed (see
// the header): the front range's pages go straight through, later ranges' pages are held back until
// every range before theirs is complete.
//
// Locks: `mu_` guards the front, the completion flags and the held-back pages and is never held
// while the sink runs; `deliver_mu_` is held for every call of the sink and, when the front moves,
// from before it moves until the pages held back for the new front are delivered, so that the new
// front's worker cannot overtake them. `deliver_mu_` is taken before `mu_`, never after.
class OrderedDelivery {
 public:
  OrderedDelivery(size_t ranges, size_t max_held_objects, const PageSink& sink,
                  utils::Context group)
      : sink_(sink),
        group_(std::move(group)),
        max_held_objects_(max_held_objects),
        complete_(ranges, false),
        held_(ranges) {}

  // Called by the worker of range `i` before each request: returns at once on the front range,
  // otherwise once the objects held back are within the bound, or the listing has stopped.
  void WaitForRoom(size_t i) {
    std::unique_lock lock(mu_);
    while (i != front_ && held_objects_ > max_held_objects_ && !stopped_ && !group_.Done()) {
      // Front progress, completion and Stop() notify; an outside cancellation or the deadline is
      // only seen by looking.
      room_.wait_for(lock, kStopPollInterval);
    }
  }

  // The next page of range `i`: delivered now on the front range, otherwise held back (packed
  // outside the lock; if the front reached `i` meanwhile, the page goes straight through).
  Status Offer(size_t i, std::vector<FileInfo>& page) {
    if (!isFront(i)) {
      PackedPage packed(page);
      {
        std::lock_guard lock(mu_);
        if (i != front_) {
          held_objects_ += packed.size();
          held_[i].push_back(std::move(packed));
          return Ok();
        }
      }
      page = packed.Unpack();
    }
    // The front stays at `i` until this worker completes the range; a worker that moved the front
    // here still holds deliver_mu_ until the range's held-back pages are through.
    std::lock_guard delivering(deliver_mu_);
    return deliver(page);
  }

  // Range `i` is listed in full. On the front range, moves the front past every complete range,
  // delivering their held-back pages in order, to the first incomplete one (which goes on
  // directly).
  Status Complete(size_t i) {
    {
      std::lock_guard lock(mu_);
      complete_[i] = true;
      if (i != front_) return Ok();
    }
    std::lock_guard delivering(deliver_mu_);
    while (true) {
      std::vector<PackedPage> pages;
      {
        std::lock_guard lock(mu_);
        if (front_ == complete_.size() || !complete_[front_]) return Ok();
        ++front_;
        if (front_ < held_.size()) pages.swap(held_[front_]);
      }
      room_.notify_all();  // the new front's worker may go on
      for (auto& packed : pages) {
        const size_t objects = packed.size();
        std::vector<FileInfo> page = packed.Unpack();
        packed = PackedPage();
        Status status = deliver(page);
        bool room;
        {
          std::lock_guard lock(mu_);
          held_objects_ -= objects;
          room = held_objects_ <= max_held_objects_;
        }
        if (room) room_.notify_all();
        if (!status.ok()) return status;
      }
    }
  }

  // The listing has failed: every waiting worker goes on (to find its context cancelled).
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    room_.notify_all();
  }

 private:
  // Longest wait before a waiting worker looks at the context again.
  static constexpr std::chrono::milliseconds kStopPollInterval{50};

  bool isFront(size_t i) {
    std::lock_guard lock(mu_);
    return i == front_;
  }

  // With deliver_mu_ held. After a sink error the sink is not called again.
  Status deliver(std::vector<FileInfo>& page) {
    if (sink_error_) return *sink_error_;
    Status status = sink_(page);
    if (!status.ok()) sink_error_ = status.error();
    return status;
  }

  const PageSink& sink_;
  const utils::Context group_;
  const size_t max_held_objects_;

  std::mutex mu_;
  std::condition_variable room_;
  size_t front_ = 0;                           // the lowest range not yet complete
  std::vector<bool> complete_;                 // per range
  std::vector<std::vector<PackedPage>> held_;  // per range: pages held back
  size_t held_objects_ = 0;                    // objects in held_ and in pages being flushed
  bool stopped_ = false;

  std::mutex deliver_mu_;
  std::optional<Error> sink_error_;  // guarded by deliver_mu_
};

}  // namespace

Status ParallelLister::ListPages(const utils::Context& ctx, std::string_view prefix,
                                 const PageSink& sink) const {
  if (options_.connections <= 1) return bucket_->ListRange(ctx, prefix, "", "", sink);
  const size_t workers = static_cast<size_t>(options_.connections);
  size_t probes = 0;
  TW_ASSIGN_OR_RETURN(
      std::vector<std::string> points,
      FindSplitPoints(ctx, *bucket_, prefix, workers * kRangesPerConnection, workers, &probes));
  utils::IndexLog("并行列举: {} 个区间, 探测请求 {} 次", points.size() + 1, probes);

  // Range i holds the keys in (points[i - 1], points[i]]; the first starts at the beginning, the
  // last runs to the end.
  const size_t count = points.size() + 1;
  const utils::Context group = ctx.Child();
  FirstFailure failure(group);
  OrderedDelivery delivery(count, options_.max_buffered_objects, sink, group);
  RunOnWorkers(
      count, workers,
      [&](size_t i) {
        std::string_view after = i == 0 ? std::string_view() : points[i - 1];
        std::string_view upto = i + 1 == count ? std::string_view() : points[i];
        delivery.WaitForRoom(i);
        Status status = bucket_->ListRange(group, prefix, after, upto,
                                           [&](std::vector<FileInfo>& page) -> Status {
                                             TW_RETURN_IF_ERROR(delivery.Offer(i, page));
                                             delivery.WaitForRoom(i);
                                             return Ok();
                                           });
        if (status.ok()) status = delivery.Complete(i);
        if (!status.ok()) {
          failure.Record(status.error());
          delivery.Stop();
        }
      },
      [&] { return failure.Failed(); });
  if (auto error = failure.Get()) return *error;
  return Ok();
}

}  // namespace tarnwick::core
