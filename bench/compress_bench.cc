// The render-time cost of the compressed page forms: renders the page of a folder of N files
// (the web benchmark's shape), then compresses it at several gzip levels and brotli qualities and
// prints size and time of each, and the bytes the page cache holds for the page as served.
//   compress_bench [files]   (default 20000)
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/index/indexer.h"
#include "site/compression.h"
#include "site/page.h"
#include "site/revalidation.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double bestMs(F f, int rounds = 5) {
  double best = 1e18;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick;
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::vector<core::FileInfo> objects;
  for (int i = 1; i <= files; ++i) {
    objects.push_back(
        {fmt::format("b/file-{:05}.dat", i), int64_t{i} * 77, "2024-03-05T01:07:02.000Z"});
  }
  auto tree = core::BuildTree(objects, "");
  config::Config cfg;
  cfg.Bucket = "examplebucket-1250000000";
  cfg.Region = "ap-guangzhou";
  cfg.Endpoint = "http://127.0.0.1:9000";
  const std::vector<std::string> segments = {"b"};
  auto node = tree->Root().FindDirectory("b");
  std::string page;
  const double renderMs =
      bestMs([&] { page = site::RenderDirectoryPage(segments, "/b", *node, cfg); });
  const double etagMs = bestMs([&] { (void)site::WeakETag(page); });
  fmt::print("page of {} files: {} bytes, render {:.1f} ms, entity tag {:.1f} ms\n", files,
             page.size(), renderMs, etagMs);
  fmt::print("{:<16} {:>10} {:>8} {:>9}\n", "coding", "bytes", "ratio", "ms");
  for (int level : {1, 4, 6, 9, 12}) {
    std::string out;
    double ms = bestMs([&] { out = site::GzipCompress(page, level); });
    fmt::print("{:<16} {:>10} {:>7.1f}x {:>9.1f}\n", fmt::format("gzip {}", level), out.size(),
               double(page.size()) / out.size(), ms);
  }
  for (int quality : {1, 4, 5, 6, 7, 9, 11}) {
    std::string out;
    double ms = bestMs([&] { out = site::BrotliCompress(page, quality); }, quality >= 9 ? 1 : 5);
    fmt::print("{:<16} {:>10} {:>7.1f}x {:>9.1f}\n", fmt::format("br {}", quality), out.size(),
               double(page.size()) / out.size(), ms);
  }
  std::string gz, br;
  const double chosenMs = bestMs([&] {
    gz = site::GzipCompress(page);
    br = site::BrotliCompress(page);
  });
  fmt::print(
      "chosen: gzip {} + br {}: {:.1f} ms at render; cached bytes per page {} (plain {} + gzip "
      "{} + br {})\n",
      site::kGzipLevel, site::kBrotliQuality, chosenMs, page.size() + gz.size() + br.size(),
      page.size(), gz.size(), br.size());
}
