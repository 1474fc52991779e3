// The local COS emulator as a child process on a loopback port of its choosing.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {

inline constexpr const char* kEmulatorSecretId = "AKIDTarnwickTestSecretId0000000000000";
inline constexpr const char* kEmulatorSecretKey = "TarnwickTestSecretKey0000000000000";
inline constexpr const char* kEmulatorBucket = "examplebucket-1250000000";
inline constexpr const char* kEmulatorRegion = "ap-guangzhou";

struct EmulatorObject {
  std::string key;
  long long size = 0;
  std::string last_modified = "2024-03-05T01:07:02.000Z";
};

// The text of an objects file exactly as the emulator reads it, one
// "key<TAB>size[<TAB>last-modified]" per line; for tests of its own parsing (malformed lines,
// CRLF, duplicates) or data kept in that form.
struct ObjectLines {
  explicit ObjectLines(std::string text) : text(std::move(text)) {}
  std::string text;
};

class CosEmulator {
 public:
  // Serves `objects` plus whatever `flags` add (--generate, fault switches, ...). A failed start
  // is reported as a test failure and leaves Port() at 0.
  explicit CosEmulator(const std::vector<EmulatorObject>& objects,
                       std::vector<std::string> flags = {});
  explicit CosEmulator(const ObjectLines& objects, std::vector<std::string> flags = {});

  int Port() const { return port_; }
  std::string Endpoint() const;
  // A configuration that lists this emulator's bucket with its credentials.
  config::Config Config(const std::string& secret_key = kEmulatorSecretKey) const;

  // Changes the served bucket with control requests over 127.0.0.1 (`cos_emulator --help`):
  // adds or replaces `key` (`last_modified` RFC 3339, empty for the emulator's clock), removes a
  // listed `key`, or makes a batch of changes at once, `lines` of "PUT<TAB>key<TAB>size[<TAB>
  // last-modified]" and "DELETE<TAB>key". Anything but success (a key not listed included) is a
  // test failure and returns false.
  bool Put(const std::string& key, long long size, const std::string& last_modified = "") const;
  bool Remove(const std::string& key) const;
  bool Apply(const std::string& lines) const;

  // The log lines of listing requests ("GET / ..."), in arrival order.
  std::vector<std::string> ListingLines() const;
  int ListingRequests() const { return static_cast<int>(ListingLines().size()); }
  std::string Log() const { return process_->Stderr(); }

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

}  // namespace tarnwick::testing
