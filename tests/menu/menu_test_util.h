// Shared helpers of the panel's tests: scripted standard input over a pipe.
#pragma once

#include <unistd.h>

#include <string>
#include <thread>

#include "menu/line_reader.h"

namespace tarnwick::menu {

// The read end of a pipe that delivers `text` and then the end of input. A writer thread feeds
// it, so the text may exceed the pipe's capacity.
class PipeInput {
 public:
  explicit PipeInput(std::string text) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    read_fd_ = fds[0];
    writer_ = std::thread([fd = fds[1], text = std::move(text)] {
      std::string_view rest = text;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(fd);
    });
  }
  ~PipeInput() {
    // Drain what the reader left so the writer can finish.
    char buf[4096];
    while (::read(read_fd_, buf, sizeof buf) > 0) {
    }
    writer_.join();
    ::close(read_fd_);
  }
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;

  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  std::thread writer_;
};

// A reader over scripted input.
struct ScriptedReader {
  explicit ScriptedReader(std::string text) : input(std::move(text)), reader(input.fd()) {}
  PipeInput input;
  LineReader reader;
};

}  // namespace tarnwick::menu
