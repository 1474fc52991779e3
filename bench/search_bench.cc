// Name search over a listed bucket (the emulator's generated one in bench/run.sh): the time of a
// whole search answer (the walk below the root plus the results page of 500 rows) for a rare, a
// common and a Chinese term, and the memory the tree holds for searching.
//
// Usage: search_bench ENDPOINT [runs=60]   (the emulator's default test credentials)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/index/search.h"
#include "emulator_config.h"
#include "site/compression.h"
#include "site/search_page.h"
#include "utils/memory.h"

namespace {

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: search_bench ENDPOINT [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 60;
  tarnwick::utils::RetainFreedMemory();  // as the server process does
  tarnwick::config::Config cfg = tarnwick::bench::EmulatorBucketConfig(argv[1]);
  auto engine = tarnwick::bench::NewBenchEngine(cfg);
  if (!engine) return 1;
  auto status = engine->Refresh(tarnwick::utils::Context::WithTimeout(std::chrono::seconds(120)));
  if (!status) {
    fmt::print(stderr, "refresh failed: {}\n", status.error().message());
    return 1;
  }
  auto tree = engine->CurrentTree();
  const size_t objects = tree->TotalFiles();
  const double before = static_cast<double>(tree->PathOrderBytes()) / static_cast<double>(objects);
  // The first search of a tree also makes the names' signatures.
  auto t0 = std::chrono::steady_clock::now();
  tarnwick::core::SearchBelow(tree->Root(), "warm", 0, 500);
  const double first =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  fmt::print(
      "{} objects, {} directories; held for search: {:.1f} bytes per object after the build, "
      "{:.1f} after the first search (which took {:.1f} ms)\n",
      objects, tree->TotalDirectories(), before,
      static_cast<double>(tree->PathOrderBytes()) / static_cast<double>(objects), first);

  struct Term {
    const char* label;
    std::string text;
  };
  const std::vector<Term> terms = {
      {"rare", "SNAPSHOT-0012345"},   // one object, typed in other case
      {"common", "jpg"},              // four objects in ten
      {"Chinese", "春+夏"},           // a few directories
      {"frequent", "meeting-notes"},  // one object in ten
  };
  const auto root = tree->Root();
  for (const Term& term : terms) {
    std::vector<double> walk, answer, pack;
    size_t total = 0, bytes = 0;
    tarnwick::site::DirectoryView view;
    view.query = term.text;
    for (int r = 0; r < runs; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      auto found = tarnwick::core::SearchBelow(root, term.text, 0, 500);
      auto t1 = std::chrono::steady_clock::now();
      std::string page = tarnwick::site::RenderSearchPage({}, "/", root, cfg, view);
      auto t2 = std::chrono::steady_clock::now();
      // The server keeps each new answer with its gzip and brotli forms.
      std::string gz = tarnwick::site::GzipCompress(page);
      std::string br = tarnwick::site::BrotliCompress(page);
      auto t3 = std::chrono::steady_clock::now();
      walk.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      pack.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
      answer.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      total = found.total;
      bytes = page.size();
    }
    fmt::print(
        "{:8} \"{}\": {} matches; walk p50 {:.2f} ms p99 {:.2f} ms; whole answer (walk + page of "
        "up to 500 rows, {} bytes) p50 {:.2f} ms p99 {:.2f} ms; its gzip and brotli forms p50 "
        "{:.2f} ms\n",
        term.label, term.text, total, percentile(walk, 0.5), percentile(walk, 0.99), bytes,
        percentile(answer, 0.5), percentile(answer, 0.99), percentile(pack, 0.5));
  }
  return 0;
}
