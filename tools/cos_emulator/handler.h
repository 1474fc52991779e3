// Request routing of the emulator: listing, object downloads, signature checks and faults, and the
// control requests that change the bucket while it serves (control.h). Produces complete answers;
// the network side only delivers them.
//
// Thread safety: Handle may be called from any number of threads at once; the request counters
// are atomic, the bucket guards itself (live_bucket.h) and everything else is read-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "cos_emulator/live_bucket.h"
#include "cos_emulator/options.h"
#include "cos_emulator/query.h"
#include "cos_emulator/reply.h"

namespace tarnwick::cos_emulator {

class Handler {
 public:
  Handler(const Options& options, LiveBucket& bucket);

  // `headers` hold lower-case names and the values as sent. Writes the request's log line.
  Reply Handle(std::string_view method, std::string_view target, const Params& headers,
               std::string_view body = {});

 private:
  Reply listObjects(std::string_view method, const Target& target, const Params& headers,
                    std::string_view resource, std::string& log);
  Reply getObject(std::string_view method, const Target& target, const Params& headers,
                  std::string_view resource, std::string& log);
  Reply error(int status, std::string_view code, std::string_view message,
              std::string_view resource, std::string& log);
  std::string nextRequestId();

  const Options& options_;
  LiveBucket& bucket_;
  std::string owner_id_;
  std::atomic<uint64_t> listing_requests_{0};
  std::atomic<uint64_t> request_ids_{0};
};

}  // namespace tarnwick::cos_emulator
