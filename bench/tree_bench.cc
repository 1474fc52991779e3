// BuildTree over a synthetic bucket listing: build time, objects per second, and the memory the
// finished tree holds per object (records plus key and time text).
//
// Usage: tree_bench [objects=1000000] [rounds=5] [shape=albums|SHAPE]
//   albums: the listing below; any other: that shape of the emulator's generator (`cos_emulator
//   --help` lists them; mixed is the benchmark bucket).
//
// The first build of a process pays for mapping fresh memory (page faults are slow under
// virtualisation); later builds reuse the memory that earlier trees gave back, as a server's
// refreshes do. Both figures are printed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/index/indexer.h"
#include "cos_emulator/bucket.h"
#include "cos_emulator/generator.h"
#include "utils/memory.h"

namespace {

using tarnwick::core::FileInfo;

// A realistic mix, about 60 bytes a key: wide photo albums, deep source trees, dated log folders.
std::vector<FileInfo> makeListing(size_t n) {
  std::vector<FileInfo> files;
  files.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string key;
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
      case 3:  // albums of ~500 photos
        key = fmt::format("media/photos/{}/holiday-album-{:04}/IMG_{:08}_edited.jpeg", 2015 + i % 9,
                          i / 4000, i);
        break;
      case 4:
      case 5:
      case 6:  // deep trees
        key = fmt::format("projects/project-{:02}/src/module{}/sub{}/deep{}/source_{:07}.cc",
                          i % 37, i % 11, i % 7, i % 5, i);
        break;
      default:  // dated logs
        key = fmt::format("logs/{}/{:02}/{:02}/web-host-{:02}/application-{:07}.log.gz",
                          2020 + i % 5, 1 + i % 12, 1 + i % 28, i % 16, i);
    }
    files.push_back(FileInfo{std::move(key), static_cast<int64_t>(i * 37 % 10000000),
                             fmt::format("2024-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", 1 + i % 12,
                                         1 + i % 28, i % 24, i % 60, (i * 7) % 60)});
  }
  // The service lists keys in byte order.
  std::sort(files.begin(), files.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.Key < b.Key; });
  return files;
}

// The emulator's generated bucket, in its (byte) order, as the service would list it.
std::vector<FileInfo> generatedListing(size_t n, std::string_view shape) {
  tarnwick::cos_emulator::Bucket bucket;
  if (auto status = tarnwick::cos_emulator::Generate(n, shape, bucket); !status.ok()) {
    fmt::print(stderr, "{}\n", status.error().message());
    std::exit(2);
  }
  bucket.Seal();
  std::vector<FileInfo> files;
  files.reserve(bucket.size());
  for (size_t i = 0; i < bucket.size(); ++i) {
    const auto object = bucket.At(i);
    std::string time;
    tarnwick::cos_emulator::AppendLastModified(time, object);
    files.push_back(FileInfo{std::string(object.key), object.size, std::move(time)});
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  // As in the server process: freed memory stays with the process for the next build.
  tarnwick::utils::RetainFreedMemory();
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string shape = argc > 3 ? argv[3] : "albums";
  const auto listing = shape == "albums" ? makeListing(n) : generatedListing(n, shape);
  size_t key_bytes = 0;
  for (const auto& f : listing) key_bytes += f.Key.size();

  double best = 1e100, first = 0;
  size_t tree_bytes = 0, dirs = 0, files = 0;
  for (int r = 0; r < rounds; ++r) {
    auto copy = listing;  // BuildTree consumes its input; the copy is not timed
    auto start = std::chrono::steady_clock::now();
    auto tree = tarnwick::core::BuildTree(std::move(copy), "");
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r == 0) first = secs;
    if (r > 0 || rounds == 1) best = std::min(best, secs);
    tree_bytes = tree->MemoryBytes();
    dirs = tree->TotalDirectories();
    files = tree->TotalFiles();
  }
  fmt::print("BuildTree: {} objects of shape {} (avg key {:.1f} bytes), {} directories, {} files\n",
             n, shape, static_cast<double>(key_bytes) / n, dirs, files);
  fmt::print("  first build (cold memory):  {:.1f} ms, {:.0f} objects per second\n", first * 1000,
             n / first);
  fmt::print("  later builds (best of {}):  {:.1f} ms, {:.0f} objects per second\n",
             std::max(rounds - 1, 1), best * 1000, n / best);
  fmt::print("  tree memory:             {:.1f} MB, {:.1f} bytes per object\n", tree_bytes / 1e6,
             static_cast<double>(tree_bytes) / n);
  return 0;
}
