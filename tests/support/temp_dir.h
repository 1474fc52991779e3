// A fresh temporary directory, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace tarnwick::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes `content` to path()/relative, creating parent directories.
  void WriteFile(const std::string& relative, const std::string& content) const;
  // The content of path()/relative, or "" if it cannot be read.
  std::string ReadFile(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// Runs the enclosing scope with `dir` as the working directory.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();

 private:
  std::filesystem::path old_;
};

}  // namespace tarnwick::testing
