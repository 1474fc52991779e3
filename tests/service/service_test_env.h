// A sandbox for service-manager tests: a temporary root holding HOME, the working directory, the
// system unit directory and the stand-ins (first on this process's PATH, since the managers run
// in-process). Environment variables changed here are restored when the sandbox goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace tarnwick::service {

// Sets or unsets environment variables for the enclosing scope.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct Sandbox {
  Sandbox()
      : home(root.path() / "home"),
        work(root.path() / "work"),
        units(root.path() / "units"),
        stand_in_dir((std::filesystem::create_directories(root.path() / "standins"),
                      root.path() / "standins")),
        stand_ins(stand_in_dir.string()),
        chdir((std::filesystem::create_directories(work), work)) {
    std::filesystem::create_directories(home);
    env.Set("HOME", home.string());
    stand_ins.ActivateHere();
  }

  testing::TempDir root;
  std::filesystem::path home, work, units, stand_in_dir;
  testing::StandIns stand_ins;
  ScopedEnv env;
  testing::ScopedChdir chdir;
};

}  // namespace tarnwick::service
