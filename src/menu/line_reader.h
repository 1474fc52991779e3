// The panel's line input: one reader over standard input that every menu shares.
//
// The reader takes one byte per read from its descriptor, so it never holds input beyond the line
// it hands out. Every prompt therefore sees exactly the lines typed (or piped) after the previous
// prompt's line, however many menus, scanners or child processes take turns on standard input; a
// reader with a buffer of its own would swallow the lines meant for the next prompt.
//
// Thread safety: none; the panel reads on one thread.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace tarnwick::menu {

struct LineResult {
  enum class Kind {
    kLine,     // a whole line; `text` is it without the line feed
    kEnd,      // end of input before a line feed; `text` is what came before it (maybe "")
    kError,    // the read failed; `text` is what came before it, `error` the reason
    kTooLong,  // the line with its line feed exceeded the limit; it was read and dropped whole
  };
  Kind kind = Kind::kLine;
  std::string text;
  std::string error;

  bool ok() const { return kind == Kind::kLine; }
};

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads through the next line feed. `max_bytes` bounds the line together with its line feed.
  LineResult ReadLine(size_t max_bytes = std::numeric_limits<size_t>::max());

 private:
  int fd_;
};

// The process-wide reader over standard input (descriptor 0).
LineReader& StdinReader();

}  // namespace tarnwick::menu
