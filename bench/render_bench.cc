// Render time of the page of 1,000 files and 50 folders (the web benchmark's folder (a)) with
// plain file links and with pre-signed ones ([links] presign_expiry set: one signature per file).
//   render_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/index/indexer.h"
#include "emulator_config.h"
#include "site/page.h"

namespace {

using namespace tarnwick;

// The static local is built on the first call and then shared by both benchmarks, so they render
// the same tree.
std::shared_ptr<const core::IndexTree> folderTree() {
  static const std::shared_ptr<const core::IndexTree> tree = [] {
    std::vector<core::FileInfo> objects;
    // Zero padding keeps the keys in byte order, as a listing has them: file-0002 comes before
    // file-0010, while file-10 would sort before file-2.
    for (int i = 1; i <= 1000; ++i) {
      objects.push_back(
          {fmt::format("a/file-{:04}.dat", i), int64_t{i} * 1234, "2024-03-05T01:07:02.000Z"});
    }
    // One object under each prefix is enough to make a folder, so these keys add 50 subfolders to
    // "a".
    for (int i = 1; i <= 50; ++i) {
      objects.push_back({fmt::format("a/sub-{:02}/inner.dat", i), 100, "2024-03-05T01:07:02.000Z"});
    }
    return core::BuildTree(objects, "");
  }();
  return tree;
}

config::Config benchConfig(const std::string& presignExpiry) {
  config::Config cfg = tarnwick::bench::EmulatorBucketConfig();
  cfg.Links.PresignExpiry = presignExpiry;
  return cfg;
}

// Tree, configuration and node are prepared before the loop, so only rendering is timed. The node
// is dereferenced unchecked, which holds because every key starts with "a/".
void renderFolder(benchmark::State& state, const std::string& presignExpiry) {
  const auto tree = folderTree();
  const config::Config cfg = benchConfig(presignExpiry);
  const std::vector<std::string> segments = {"a"};
  const auto node = tree->Root().FindDirectory("a");
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = site::RenderDirectoryPage(segments, "/a", *node, cfg);
    bytes = page.size();
    // Keeps the compiler from discarding the rendered page as unused.
    benchmark::DoNotOptimize(page);
  }
  // Size of the last page rendered, not a sum over iterations.
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

void BM_RenderFolderPlainLinks(benchmark::State& state) { renderFolder(state, ""); }
void BM_RenderFolderSignedLinks(benchmark::State& state) { renderFolder(state, "1h"); }

BENCHMARK(BM_RenderFolderPlainLinks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderFolderSignedLinks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
