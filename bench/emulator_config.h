// The configuration of the local emulator's bucket with its default credentials, and an engine
// for it, for benchmarks.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>

#include "config/config.h"
#include "core/engine.h"

namespace tarnwick::bench {

inline config::Config EmulatorBucketConfig(std::string endpoint = {}) {
  config::Config cfg;
  cfg.SecretId = "AKIDTarnwickTestSecretId0000000000000";
  cfg.SecretKey = "TarnwickTestSecretKey0000000000000";
  cfg.Bucket = "examplebucket-1250000000";
  cfg.Region = "ap-guangzhou";
  cfg.Endpoint = std::move(endpoint);
  return cfg;
}

// An engine for `cfg` (which must outlive it); null, with the reason on standard error, when the
// client cannot be made.
inline std::unique_ptr<core::IndexEngine> NewBenchEngine(const config::Config& cfg) {
  auto engine = core::NewIndexEngine(cfg);
  if (!engine) {
    fmt::print(stderr, "{}\n", engine.error().message());
    return nullptr;
  }
  return std::move(engine).value();
}

}  // namespace tarnwick::bench
