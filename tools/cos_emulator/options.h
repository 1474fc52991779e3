// The emulator's settings, one per process, filled from the command line.
#pragma once

#include <cstdint>
#include <string>

#include "cos_emulator/auth.h"

namespace tarnwick::cos_emulator {

struct Options {
  std::string address = "127.0.0.1";
  uint16_t port = 9000;  // 0: any free port
  std::string bucket = "examplebucket-1250000000";
  std::string region = "ap-guangzhou";
  Credentials credentials{"AKIDTarnwickTestSecretId0000000000000",
                          "TarnwickTestSecretKey0000000000000"};
  bool check_signatures = true;
  // Objects are private: a GET of an object needs a valid query-string (pre-signed) signature.
  // Without it a link without a signature still downloads (a public-read bucket), while a signed
  // link is checked either way.
  bool private_objects = false;
  std::string objects_file;
  uint64_t generate = 0;
  std::string shape = "mixed";
  int threads = 2;

  // Fault switches. Listing requests are numbered from 1 in the order they pass the signature
  // check, across all connections.
  uint64_t fail_request = 0;  // answer fail_status on this listing request (0: never)
  int fail_status = 500;
  uint64_t transient_failures = 0;  // the first N listing requests answer 503 SlowDown / 500
  int page_delay_ms = 0;            // wait before every listing answer (other connections go on)
  bool omit_next_marker = false;    // truncated pages carry no NextMarker
  uint64_t close_mid_answer = 0;    // on this listing request: headers, half the body, then close
};

}  // namespace tarnwick::cos_emulator
