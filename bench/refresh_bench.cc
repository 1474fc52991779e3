// IndexEngine::Refresh end to end against a COS endpoint (the local emulator in bench/run.sh):
// listing every page over HTTP, building the tree and swapping it in. Prints wall time, requests,
// objects per second and the peak resident memory of this process.
//
// Usage: refresh_bench ENDPOINT [rounds=1] [list_concurrency=1]   (the emulator's test credentials)
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/engine.h"
#include "emulator_config.h"
#include "utils/memory.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: refresh_bench ENDPOINT [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  tarnwick::utils::RetainFreedMemory();  // as the server process does
  tarnwick::config::Config cfg = tarnwick::bench::EmulatorBucketConfig(argv[1]);
  if (argc > 3) cfg.Index.ListConcurrency = std::atoi(argv[3]);
  auto engine = tarnwick::bench::NewBenchEngine(cfg);
  if (!engine) return 1;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto status = engine->Refresh(tarnwick::utils::Context::WithTimeout(std::chrono::seconds(120)));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!status) {
      fmt::print(stderr, "refresh failed: {}\n", status.error().message());
      return 1;
    }
    auto tree = engine->CurrentTree();
    size_t objects = tree->TotalFiles();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    fmt::print(
        "Refresh round {}: {} objects, {} requests, {:.2f} s, {:.0f} objects/s, "
        "peak RSS {:.0f} MB, tree {:.0f} MB\n",
        r + 1, objects, (objects + 999) / 1000, secs, objects / secs, usage.ru_maxrss / 1024.0,
        tree->MemoryBytes() / 1e6);
  }
  return 0;
}
