/*
 * Points descriptor 1 at a temporary file, so that raw writes and child processes are caught as
 * well as stdio, until the destructor puts the saved descriptor back.
 */
#include "support/capture_stdout.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarnwick::testing {

CaptureStdout::CaptureStdout() {
  std::fflush(stdout);
  path_ = "/tmp/tarnwick-capture-XXXXXX";
  int fd = ::mkstemp(path_.data());
  saved_fd_ = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
}

CaptureStdout::~CaptureStdout() {
  // Text still buffered belongs to the capture, so it is flushed before descriptor 1 changes back.
  std::fflush(stdout);
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
  ::unlink(path_.c_str());
}

std::string CaptureStdout::Text() const {
  std::fflush(stdout);
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tarnwick::testing
