// The COS client's tests over the emulator: the emulator serving a list of listed objects, with
// clients for it, and the objects the tests list.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/cos/client.h"
#include "core/index/file_info.h"
#include "support/cos_emulator.h"
#include "utils/context.h"

namespace tarnwick::testing {

inline constexpr char kTime[] = "2024-05-06T07:08:09.000Z";

inline utils::Context deadline(int seconds) {
  return utils::Context::WithTimeout(std::chrono::seconds(seconds));
}

inline std::vector<core::FileInfo> objectsNamed(const std::vector<std::string>& keys) {
  std::vector<core::FileInfo> objects;
  for (size_t i = 0; i < keys.size(); ++i) {
    objects.push_back({keys[i], static_cast<int64_t>(i * 7), kTime});
  }
  return objects;
}

// `count` keys in byte order; every 250th is a folder key ("k0249/"), so pages end on one too.
inline std::vector<core::FileInfo> numberedObjects(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    keys.push_back(fmt::format("k{:04}{}", i, i % 250 == 249 ? "/" : ".dat"));
  }
  return objectsNamed(keys);
}

inline std::vector<core::FileInfo> withoutFolders(std::vector<core::FileInfo> objects) {
  std::erase_if(objects, [](const core::FileInfo& f) { return f.Key.ends_with("/"); });
  return objects;
}

// The shared emulator fixture serving `objects` (plus `flags`), with clients for it.
class Emulator : public CosEmulator {
 public:
  explicit Emulator(const std::vector<core::FileInfo>& objects, std::vector<std::string> flags = {})
      : CosEmulator(emulatorObjects(objects), std::move(flags)) {}

  std::shared_ptr<const core::CosClient> Client(
      const std::string& secret_key = kEmulatorSecretKey) const {
    auto client = core::NewCosClient(Config(secret_key));
    EXPECT_TRUE(client.ok()) << client.error().message();
    return std::move(client).value();
  }

 private:
  static std::vector<EmulatorObject> emulatorObjects(const std::vector<core::FileInfo>& objects) {
    std::vector<EmulatorObject> out;
    for (const auto& o : objects) out.push_back({o.Key, o.Size, o.LastModified});
    return out;
  }
};

}  // namespace tarnwick::testing
