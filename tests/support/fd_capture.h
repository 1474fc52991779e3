// Captures what is written to a file descriptor (standard output or error) while in scope.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace tarnwick::testing {

class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    saved_ = ::dup(fd_);
    ::dup2(fileno(file_), fd_);
  }
  ~FdCapture() { Release(); }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Everything written so far; the descriptor stays captured.
  std::string Text() const {
    if (saved_ < 0) return text_;
    std::fflush(nullptr);
    std::string text;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n) {
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }

  // Restores the descriptor and returns everything written to it since construction.
  std::string Release() {
    if (saved_ < 0) return text_;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    std::fclose(file_);
    return text_;
  }

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

}  // namespace tarnwick::testing
