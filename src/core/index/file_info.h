// One listed object: what the bucket listing gives and the tree is built from.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::core {

// One listed object.
struct FileInfo {
  std::string Key;           // the object's full key
  int64_t Size = 0;          // bytes
  std::string LastModified;  // as sent by the service (RFC 3339 text)

  bool operator==(const FileInfo&) const = default;
};

}  // namespace tarnwick::core
