#include "menu/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::menu {
namespace {

// One byte from `fd`: 1 read, 0 at end of input, -1 on failure (errno set). A descriptor in
// non-blocking mode is waited for rather than reported as failing.
int readByte(int fd, char& c) {
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return -1;
  }
}

}  // namespace

LineResult LineReader::ReadLine(size_t max_bytes) {
  LineResult result;
  // Whether the line, with the line feed that ends it (or would end it), no longer fits.
  bool too_long = max_bytes == 0;
  for (;;) {
    char c;
    int n = readByte(fd_, c);
    if (n < 0) {
      result.kind = LineResult::Kind::kError;
      result.error = std::string("read /dev/stdin: ") + std::strerror(errno);
      break;
    }
    if (n == 0) {
      result.kind = LineResult::Kind::kEnd;
      break;
    }
    if (c == '\n') break;
    if (too_long) continue;
    if (result.text.size() + 2 > max_bytes) {
      too_long = true;
      result.text.clear();
      continue;
    }
    result.text.push_back(c);
  }
  if (too_long && result.kind != LineResult::Kind::kError) {
    result.kind = LineResult::Kind::kTooLong;
  }
  return result;
}

LineReader& StdinReader() {
  static LineReader reader(STDIN_FILENO);
  return reader;
}

}  // namespace tarnwick::menu
