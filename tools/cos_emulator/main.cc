// cos_emulator: a local COS-compatible server for tests, the demo and benchmarks. Its flags, what
// it prints when ready and its request log are described by `cos_emulator --help`
// (command_line.cc).
#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "cos_emulator/bucket.h"
#include "cos_emulator/command_line.h"
#include "cos_emulator/generator.h"
#include "cos_emulator/handler.h"
#include "cos_emulator/live_bucket.h"
#include "cos_emulator/options.h"
#include "cos_emulator/server.h"

namespace tarnwick::cos_emulator {
namespace {

int run(int argc, char** argv) {
  Options options = ParseCommandLine(argc, argv);
  Bucket bucket;
  // File and generator fill the same bucket, so generated objects join the loaded ones.
  if (!options.objects_file.empty()) {
    if (auto status = LoadObjectsFile(options.objects_file, bucket); !status.ok()) {
      fmt::print(stderr, "cos_emulator: {}\n", status.error().message());
      return 1;
    }
  }
  if (auto status = Generate(options.generate, options.shape, bucket); !status.ok()) {
    UsageError(status.error().message());
  }
  // Sealing comes after the last source has added its objects and before LiveBucket, which
  // requires a sealed base.
  bucket.Seal();
  // Goes to stderr, leaving stdout to the ready line, and reads the size before the bucket is
  // moved away.
  fmt::print(stderr, "cos_emulator: bucket {} with {} objects\n", options.bucket, bucket.size());

  LiveBucket live(std::move(bucket));
  Handler handler(options, live);
  // Blocks until a termination signal, so the locals it is given outlive the serving.
  auto status = Serve(options.address, options.port, options.threads, handler, options.region,
                      [&](uint16_t port) {
                        fmt::print("cos_emulator listening on {}:{}\n", options.address, port);
                        // Stdout is usually fully buffered when it is a pipe; without the flush a
                        // waiting parent process would not see the line.
                        std::fflush(stdout);
                      });
  if (!status.ok()) {
    fmt::print(stderr, "cos_emulator: {}\n", status.error().message());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tarnwick::cos_emulator

int main(int argc, char** argv) { return tarnwick::cos_emulator::run(argc, argv); }
