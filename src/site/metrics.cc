/*
 * Counts answers by status and renders two admin texts: the metrics page and the health answer.
 * The counter holds one atomic slot per status code, and Snapshot turns the used slots into the
 * pairs that RenderMetrics prints. RenderMetrics works from a snapshot gathered beforehand and
 * appends the metric families in a fixed order. HealthReply depends on whether a tree is held, and
 * uses the refresh and retry state to explain a 503.
 */
#include "site/metrics.h"

#include <fmt/format.h>

#include <chrono>

#include "utils/time_text.h"

namespace tarnwick::site {
namespace {

// Keeps the fraction of a second: 1500 ms after the epoch gives 1.5.
double unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// One metric family with a single unlabelled sample.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            double value) {
  // The name is repeated in the HELP, TYPE and sample lines, which have to agree. Values arrive as
  // double, so whole numbers are exact up to 2^53.
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n{} {}\n", name, help, name,
                 type, name, value);
}

}  // namespace

void AnswerCounter::Count(int status) {
  // Keeps the index inside the array: 99, 600 and negative values are counted as 500, while 599
  // keeps its own slot.
  if (status < 100 || status >= static_cast<int>(counts_.size())) status = 500;
  // Concurrent calls lose no increment, because the addition is atomic; relaxed order is enough
  // since no other data is published through the counter.
  counts_[status].fetch_add(1, std::memory_order_relaxed);
}

std::vector<std::pair<int, uint64_t>> AnswerCounter::Snapshot() const {
  std::vector<std::pair<int, uint64_t>> out;
  // Count never writes below slot 100, so the scan starts there.
  for (size_t code = 100; code < counts_.size(); ++code) {
    // Loaded once into `n`, so the value tested is the value reported even if Count runs in
    // between.
    if (uint64_t n = counts_[code].load(std::memory_order_relaxed)) {
      out.emplace_back(static_cast<int>(code), n);
    }
  }
  return out;
}

std::string RenderMetrics(const MetricsSnapshot& m) {
  std::string out;
  // Null before the first tree, which makes the four index gauges 0. The snapshot's shared pointer
  // keeps the tree alive while the raw pointer is in use.
  const auto* tree = m.tree.get();
  family(out, "tarnwick_index_objects", "gauge", "Objects in the current index tree.",
         tree ? static_cast<double>(tree->TotalFiles()) : 0);
  // The tree's total includes the root, which is subtracted here: a total of 8 is shown as 7.
  family(out, "tarnwick_index_directories", "gauge",
         "Directories below the root of the current index tree.",
         tree ? static_cast<double>(tree->TotalDirectories() - 1) : 0);
  family(out, "tarnwick_index_bytes", "gauge", "Sum of the object sizes of the current index tree.",
         tree ? static_cast<double>(tree->TotalFileBytes()) : 0);
  family(out, "tarnwick_index_memory_bytes", "gauge", "Memory held by the current index tree.",
         tree ? static_cast<double>(tree->MemoryBytes()) : 0);
  // Two labelled samples share one HELP and TYPE header, which `family` cannot write. Doubled
  // braces are how fmt prints a literal brace.
  fmt::format_to(std::back_inserter(out),
                 "# HELP tarnwick_refreshes_total Refreshes of the index by result.\n"
                 "# TYPE tarnwick_refreshes_total counter\n"
                 "tarnwick_refreshes_total{{result=\"success\"}} {}\n"
                 "tarnwick_refreshes_total{{result=\"failure\"}} {}\n",
                 m.refresh.successes, m.refresh.failures);
  family(out, "tarnwick_last_refresh_duration_seconds", "gauge",
         "Duration of the last successful refresh.", m.refresh.last_success_seconds);
  family(out, "tarnwick_last_refresh_timestamp_seconds", "gauge",
         "End time of the last successful refresh in Unix seconds (0: none yet).",
         m.refresh.last_success_end ? unixSeconds(*m.refresh.last_success_end) : 0);
  family(out, "tarnwick_last_refresh_failed", "gauge",
         "1 when the most recent refresh failed, else 0.", m.refresh.last_failed ? 1 : 0);
  // The header is written once, ahead of the loop, and appears even when no answer has been
  // counted yet.
  out +=
      "# HELP tarnwick_http_requests_total Answers of the public listener by status code.\n"
      "# TYPE tarnwick_http_requests_total counter\n";
  for (const auto& [code, count] : m.answers) {
    // The pair (404, 7) becomes tarnwick_http_requests_total{code="404"} 7. Codes come out
    // ascending when the pairs are from AnswerCounter::Snapshot.
    fmt::format_to(std::back_inserter(out), "tarnwick_http_requests_total{{code=\"{}\"}} {}\n",
                   code, count);
  }
  family(out, "tarnwick_page_cache_hits_total", "counter",
         "Directory answers served from the page cache.", static_cast<double>(m.cache_hits));
  family(out, "tarnwick_page_cache_misses_total", "counter",
         "Directory answers rendered because the page cache held none.",
         static_cast<double>(m.cache_misses));
  // Without hints these families are left out altogether, not shown as zeros, so a missing series
  // differs from a count of 0.
  if (m.hints) {
    const MetricsSnapshot::Hints& h = *m.hints;
    fmt::format_to(std::back_inserter(out),
                   "# HELP tarnwick_hint_posts_total Posts to /events by outcome.\n"
                   "# TYPE tarnwick_hint_posts_total counter\n"
                   "tarnwick_hint_posts_total{{result=\"accepted\"}} {}\n"
                   "tarnwick_hint_posts_total{{result=\"bad_signature\"}} {}\n"
                   "tarnwick_hint_posts_total{{result=\"bad_body\"}} {}\n",
                   h.posts_accepted, h.posts_refused_signature, h.posts_refused_body);
    family(out, "tarnwick_hint_keys_received_total", "counter",
           "Keys hinted in accepted posts under the configured prefix.",
           static_cast<double>(h.keys.keys_received));
    // One name with five result labels; a new outcome needs both a line in the format string and
    // an argument at the same position.
    fmt::format_to(
        std::back_inserter(out),
        "# HELP tarnwick_hint_keys_applied_total Hinted keys looked up in the bucket, by "
        "what they changed in the index.\n"
        "# TYPE tarnwick_hint_keys_applied_total counter\n"
        "tarnwick_hint_keys_applied_total{{result=\"added\"}} {}\n"
        "tarnwick_hint_keys_applied_total{{result=\"changed\"}} {}\n"
        "tarnwick_hint_keys_applied_total{{result=\"removed\"}} {}\n"
        "tarnwick_hint_keys_applied_total{{result=\"unchanged\"}} {}\n"
        "tarnwick_hint_keys_applied_total{{result=\"skipped\"}} {}\n",
        h.keys.added, h.keys.changed, h.keys.removed, h.keys.unchanged, h.keys.skipped);
    family(out, "tarnwick_hint_lookups_total", "counter",
           "Listing requests made to look hinted keys up.", static_cast<double>(h.keys.lookups));
    family(out, "tarnwick_hint_lookup_failures_total", "counter",
           "Hinted keys dropped because the bucket did not answer.",
           static_cast<double>(h.keys.lookup_failures));
    family(out, "tarnwick_hint_keys_pending", "gauge", "Hinted keys waiting or being looked up.",
           static_cast<double>(h.pending));
    family(out, "tarnwick_overlay_files", "gauge",
           "Files changed over the current tree since it was listed.",
           static_cast<double>(h.overlay_files));
    family(out, "tarnwick_overlay_memory_bytes", "gauge",
           "Memory held by the changes over the current tree.",
           static_cast<double>(h.overlay_bytes));
  }
  // The process families have no tarnwick_ prefix because these are the conventional names used by
  // Prometheus client libraries.
  family(out, "process_cpu_seconds_total", "counter",
         "Total user and system CPU time spent in seconds.", m.process.cpu_seconds);
  family(out, "process_open_fds", "gauge", "Number of open file descriptors.",
         m.process.open_files);
  family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
         m.process.resident_memory_bytes);
  family(out, "process_start_time_seconds", "gauge",
         "Start time of the process since unix epoch in seconds.", m.process.start_time_seconds);
  return out;
}

Reply HealthReply(bool has_tree, const core::RefreshStats& refresh,
                  const core::RetryProgress& retry) {
  // Holding a tree is enough for 200, even when later refreshes have failed; those show in the
  // metrics instead.
  if (has_tree) return TextReply(200, "ok");
  std::string reason = "no tree yet";
  // Tests for any recorded failure; before the first one the reason stays at "no tree yet". The
  // time is cut down to whole seconds, so it is not later than the failure itself.
  if (refresh.last_failure_end) {
    const auto at = std::chrono::floor<std::chrono::seconds>(*refresh.last_failure_end);
    reason += fmt::format("; the last refresh failed at {}: {}", utils::Rfc3339Utc(at),
                          refresh.last_failure.message());
  }
  // The text ends in a space here, and one of the two branches below completes it: "at" with a
  // time when the next try is scheduled, "running" when there is none.
  if (retry.retrying) {
    fmt::format_to(std::back_inserter(reason), "; retrying: attempt {} ", retry.attempt);
    if (retry.next_try_at) {
      // Rounded up, so that the try is never announced for a moment already past.
      reason +=
          "at " + utils::Rfc3339Utc(std::chrono::ceil<std::chrono::seconds>(*retry.next_try_at));
    } else {
      reason += "running";
    }
  }
  return TextReply(503, reason);
}

}  // namespace tarnwick::site
