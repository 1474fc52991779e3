// A bucket in memory that answers range and folder listings as COS does (core/cos/range_lister.h),
// for tests of what is built on them (the parallel listing, the split points) without a server.
//
// The objects are kept sorted in byte order. Pages follow the service: a page is the next
// `max_keys` entries with the prefix after the marker (which need not be a key); a range listing
// cuts its pages at the range's end and leaves folder keys and empty pages out, and a delimiter
// listing rolls keys up into common prefixes, each counted once against max-keys, skipping the
// one the marker lies in. tests/core/parallel_listing_test.cc holds these answers against the
// emulator's.
//
// Thread safety: listings may run on any number of threads at once. The Fail* settings are made
// before listing; the counts may be read and reset while no listing runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/cos/list_response.h"
#include "core/cos/object_lister.h"
#include "core/cos/range_lister.h"
#include "core/index/types.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::testing {

class MemoryBucket : public core::RangeLister {
 public:
  // `objects` in any order; of equal keys the first is kept.
  explicit MemoryBucket(std::vector<core::FileInfo> objects, size_t max_keys = 1000)
      : objects_(std::move(objects)), max_keys_(std::max<size_t>(max_keys, 1)) {
    std::stable_sort(objects_.begin(), objects_.end(),
                     [](const auto& a, const auto& b) { return a.Key < b.Key; });
    auto same = [](const auto& a, const auto& b) { return a.Key == b.Key; };
    objects_.erase(std::unique(objects_.begin(), objects_.end(), same), objects_.end());
  }

  // A range listing fails, instead of handing over the page, when the page holds `key`.
  void FailPageHolding(std::string key) { fail_page_holding_ = std::move(key); }
  // The delimiter listing of `prefix` fails.
  void FailFolderListingOf(std::string prefix) { fail_folder_listing_ = std::move(prefix); }

  Status ListRange(const utils::Context& ctx, std::string_view prefix, std::string_view after,
                   std::string_view upto, const core::PageSink& sink) const override {
    Request request(*this);
    size_t at = firstAfter(prefix, after);
    while (true) {
      if (ctx.Done()) return utils::ContextError(ctx);
      // One page as the service answers it, then cut where the range ends.
      const size_t end = pageEnd(prefix, at);
      const bool truncated = end < objects_.size() && objects_[end].Key.starts_with(prefix);
      size_t cut = at;
      while (cut < end && (upto.empty() || objects_[cut].Key <= upto)) ++cut;
      const bool past_range = cut < end;
      std::vector<core::FileInfo> page;
      for (size_t i = at; i < cut; ++i) {
        if (objects_[i].Key == fail_page_holding_) {
          return Error("the page holding \"" + *fail_page_holding_ + "\" fails");
        }
        if (!objects_[i].Key.ends_with('/')) page.push_back(objects_[i]);
      }
      if (!page.empty()) {
        handed_out_ += page.size();
        TW_RETURN_IF_ERROR(sink(page));
      }
      if (past_range || !truncated) return Ok();
      if (!upto.empty() && objects_[end - 1].Key >= upto) return Ok();
      at = end;
      std::this_thread::yield();  // lets the other connections' pages come between
    }
  }

  Result<core::ListPage> ListDelimitedPage(const utils::Context& ctx, std::string_view prefix,
                                           std::string_view delimiter,
                                           std::string_view marker) const override {
    Request request(*this);
    if (ctx.Done()) return utils::ContextError(ctx);
    ++folder_listings_;
    if (prefix == fail_folder_listing_) {
      return Error("the folder listing of \"" + *fail_folder_listing_ + "\" fails");
    }
    core::ListPage page;
    size_t at = firstAfter(prefix, marker);
    std::string last;
    auto full = [&] { return page.objects.size() + page.common_prefixes.size() == max_keys_; };
    while (at < objects_.size() && objects_[at].Key.starts_with(prefix)) {
      const std::string& key = objects_[at].Key;
      const size_t found =
          delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
      if (found == std::string::npos) {
        if (full()) break;
        page.objects.push_back(objects_[at++]);
        last = key;
        continue;
      }
      const std::string common = key.substr(0, found + delimiter.size());
      if (!marker.starts_with(common)) {
        if (full()) break;
        page.common_prefixes.push_back(common);
        last = common;
      }
      while (at < objects_.size() && objects_[at].Key.starts_with(common)) ++at;
    }
    page.truncated = at < objects_.size() && objects_[at].Key.starts_with(prefix) && full();
    if (page.truncated) page.next_marker = last;
    return page;
  }

  // The serial listing: every object under `prefix`, ListRange from "" to "" collected.
  std::vector<core::FileInfo> SerialListing(std::string_view prefix) const {
    std::vector<core::FileInfo> files;
    Status listed = ListRange(utils::Context(), prefix, "", "", core::CollectInto(files));
    if (!listed.ok()) files.clear();  // only when a failure was asked for
    return files;
  }

  // The most listing calls that ran at once since the last reset.
  size_t MostCallsAtOnce() const { return most_at_once_; }
  // Objects handed to range listings' sinks since the last reset.
  size_t ObjectsHandedOut() const { return handed_out_; }
  size_t FolderListings() const { return folder_listings_; }
  void ResetCounts() {
    most_at_once_ = 0;
    handed_out_ = 0;
    folder_listings_ = 0;
  }

 private:
  // Counts a listing call while it runs.
  class Request {
   public:
    explicit Request(const MemoryBucket& bucket) : bucket_(bucket) {
      const size_t now = ++bucket_.at_once_;
      size_t most = bucket_.most_at_once_;
      while (now > most && !bucket_.most_at_once_.compare_exchange_weak(most, now)) {
      }
    }
    ~Request() { --bucket_.at_once_; }

   private:
    const MemoryBucket& bucket_;
  };

  // The first entry after `marker` that is not before `prefix`.
  size_t firstAfter(std::string_view prefix, std::string_view marker) const {
    auto it = std::lower_bound(objects_.begin(), objects_.end(), prefix,
                               [](const auto& f, std::string_view p) { return f.Key < p; });
    it = std::upper_bound(it, objects_.end(), marker,
                          [](std::string_view m, const auto& f) { return m < f.Key; });
    return static_cast<size_t>(it - objects_.begin());
  }

  // The end of the page from `at`: max-keys entries with `prefix`, fewer at the prefix's end.
  size_t pageEnd(std::string_view prefix, size_t at) const {
    size_t end = at;
    while (end < objects_.size() && end - at < max_keys_ && objects_[end].Key.starts_with(prefix)) {
      ++end;
    }
    return end;
  }

  std::vector<core::FileInfo> objects_;
  const size_t max_keys_;
  std::optional<std::string> fail_page_holding_;
  std::optional<std::string> fail_folder_listing_;
  mutable std::atomic<size_t> at_once_{0};
  mutable std::atomic<size_t> most_at_once_{0};
  mutable std::atomic<size_t> handed_out_{0};
  mutable std::atomic<size_t> folder_listings_{0};
};

}  // namespace tarnwick::testing
