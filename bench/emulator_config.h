// The configuration of the local emulator's bucket with its default credentials, for benchmarks.
#pragma once

#include <string>

#include "config/config.h"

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

}  // namespace tarnwick::bench
