// Health and metrics of a running server, as answered on the admin listener.
//
// GET /healthz answers 200 "ok" once a tree is held and 503 with the reason otherwise (the last
// failed refresh and, while the server tries again, its next try); GET /metrics
// answers the Prometheus text exposition format 0.0.4. The public listener's answers are counted
// by status in an AnswerCounter.
//
// Thread safety: AnswerCounter::Count and Snapshot may be called from any thread (relaxed atomics:
// each count is exact, a snapshot is not one instant across codes). The render functions are pure.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/change_hints.h"
#include "core/engine.h"
#include "core/index/types.h"
#include "core/refresh_scheduler.h"
#include "site/routing.h"
#include "utils/process_figures.h"

namespace tarnwick::site {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class AnswerCounter {
 public:
  void Count(int status);
  // (status, count) of every status answered at least once, ascending by status.
  std::vector<std::pair<int, uint64_t>> Snapshot() const;

 private:
  std::array<std::atomic<uint64_t>, 600> counts_{};  // statuses outside 100..599 count as 500
};

// Everything /metrics shows, gathered at the moment of the request.
struct MetricsSnapshot {
  std::shared_ptr<const core::IndexTree> tree;  // null before the first successful refresh
  core::RefreshStats refresh;
  std::vector<std::pair<int, uint64_t>> answers;
  uint64_t cache_hits = 0;
  uint64_t cache_misses = 0;
  utils::ProcessFigures process;
  // Change hints (POST /events), when [events] is set.
  struct Hints {
    uint64_t posts_accepted = 0;
    uint64_t posts_refused_signature = 0;
    uint64_t posts_refused_body = 0;
    core::ChangeHints::Counters keys;
    size_t pending = 0;
    size_t overlay_files = 0;  // changes held over the tree
    size_t overlay_bytes = 0;
  };
  std::optional<Hints> hints;
};

std::string RenderMetrics(const MetricsSnapshot& metrics);

// 200 "ok" when `has_tree`; else 503 "no tree yet", with "; the last refresh failed at <UTC time>:
// <error>" when a refresh has failed, and while `retry` is retrying "; retrying: attempt <N> at
// <UTC time>" (or "; retrying: attempt <N> running").
Reply HealthReply(bool has_tree, const core::RefreshStats& refresh,
                  const core::RetryProgress& retry = {});

// The answer of the admin listener to `method` and `target`: /healthz, /metrics, or 404 / 405.
// `snapshot` is called only for /metrics.
template <typename SnapshotFn>
Reply AdminReply(std::string_view method, std::string_view target, bool has_tree,
                 const core::RefreshStats& refresh, const core::RetryProgress& retry,
                 SnapshotFn snapshot);

template <typename SnapshotFn>
Reply AdminReply(std::string_view method, std::string_view target, bool has_tree,
                 const core::RefreshStats& refresh, const core::RetryProgress& retry,
                 SnapshotFn snapshot) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/healthz" && path != "/metrics") return TextReply(404, "404 page not found");
  if (method != "GET") return TextReply(405, "method not allowed");
  if (path == "/healthz") return HealthReply(has_tree, refresh, retry);
  Reply reply;
  reply.status = 200;
  reply.content_type = kMetricsContentType;
  reply.cache_control = "no-store";
  reply.body = std::make_shared<const std::string>(RenderMetrics(snapshot()));
  return reply;
}

}  // namespace tarnwick::site
