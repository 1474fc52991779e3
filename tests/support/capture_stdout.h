// Captures what the process writes to file descriptor 1 while the object lives.
#pragma once

#include <string>

namespace tarnwick::testing {

class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  // Everything written so far.
  std::string Text() const;

 private:
  int saved_fd_ = -1;
  std::string path_;
};

}  // namespace tarnwick::testing
