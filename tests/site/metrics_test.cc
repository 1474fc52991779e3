// /healthz as a function of the tree, the refresh figures and the retries for a first tree, and
// the process figures that close /metrics.
#include "site/metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tarnwick::site {
namespace {

// The tree decides first: the "a tree" case passes a failed refresh and a waiting retry too and
// still gets 200 with "ok". Without a tree the status is 503, and the body grows with what is
// known, first the failure, then the state of the retries.
TEST(HealthReplyTest, SaysWhyThereIsNoTreeAndWhenTheNextTryIs) {
  using std::chrono::system_clock;
  // The fractions added to this whole second check the rounding. The failure ends 400 ms later, at
  // 01:07:02.4, and is reported as 01:07:02Z, cut down. The next try is due at 01:07:04.4 and is
  // reported as 01:07:05Z, rounded up, so the time shown is not earlier than the try.
  const auto failedAt = system_clock::from_time_t(1709600822);  // 2024-03-05T01:07:02Z
  core::RefreshStats failed;
  failed.failures = 2;
  failed.last_failed = true;
  failed.last_failure_end = failedAt + std::chrono::milliseconds(400);
  failed.last_failure = Error("列出文件失败: COS 请求失败: HTTP 503");
  core::RetryProgress waiting;
  waiting.retrying = true;
  waiting.attempt = 3;
  // The steady-clock time has no calendar form, so the expected text comes from next_try_at alone.
  waiting.next_try = std::chrono::steady_clock::now();
  waiting.next_try_at = failedAt + std::chrono::milliseconds(2400);
  // The same third attempt with both times cleared: a retry without a due time is reported as
  // running.
  core::RetryProgress running = waiting;
  running.next_try.reset();
  running.next_try_at.reset();
  const std::string failure =
      "no tree yet; the last refresh failed at 2024-03-05T01:07:02Z: 列出文件失败: COS 请求失败: "
      "HTTP 503";

  const struct {
    const char* name;
    bool has_tree;
    core::RefreshStats refresh;
    core::RetryProgress retry;
    int status;
    std::string body;
  } cases[] = {
      {"a tree", true, failed, waiting, 200, "ok\n"},
      {"nothing tried", false, {}, {}, 503, "no tree yet\n"},
      {"failed, no retries", false, failed, {}, 503, failure + "\n"},
      {"retry waiting", false, failed, waiting, 503,
       failure + "; retrying: attempt 3 at 2024-03-05T01:07:05Z\n"},
      {"retry running", false, failed, running, 503, failure + "; retrying: attempt 3 running\n"},
  };
  for (const auto& c : cases) {
    const Reply r = HealthReply(c.has_tree, c.refresh, c.retry);
    EXPECT_EQ(r.status, c.status) << c.name;
    ASSERT_NE(r.body, nullptr) << c.name;
    EXPECT_EQ(*r.body, c.body) << c.name;
  }
}

TEST(RenderMetricsTest, EndsWithTheProcessFigures) {
  MetricsSnapshot m;
  // 12.5 and 1709600822.25 are exact in binary, so the text can be compared to the last digit. The
  // byte count and the start time need more than the six digits a stream prints by default.
  m.process = {.cpu_seconds = 12.5,
               .resident_memory_bytes = 123457536,
               .start_time_seconds = 1709600822.25,
               .open_files = 17};
  const std::string want =
      "# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.\n"
      "# TYPE process_cpu_seconds_total counter\n"
      "process_cpu_seconds_total 12.5\n"
      "# HELP process_open_fds Number of open file descriptors.\n"
      "# TYPE process_open_fds gauge\n"
      "process_open_fds 17\n"
      "# HELP process_resident_memory_bytes Resident memory size in bytes.\n"
      "# TYPE process_resident_memory_bytes gauge\n"
      "process_resident_memory_bytes 123457536\n"
      "# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.\n"
      "# TYPE process_start_time_seconds gauge\n"
      "process_start_time_seconds 1709600822.25\n";
  const std::string text = RenderMetrics(m);
  // Only the tail is compared, so metrics printed earlier don't matter here, but the order of
  // these four families does.
  EXPECT_TRUE(text.ends_with(want)) << text;
}

}  // namespace
}  // namespace tarnwick::site
