// Console output for the user: the "✅"/"❌"/"⚠️" lines and every other text the program prints.
//
// Each call reaches standard output at once in a single write, whether standard output is a
// terminal, a file or a pipe: the background worker and the system service write into log files,
// and a line must be there as soon as it is printed.
//
// Thread safety: safe from any thread; one call is one write.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace tarnwick::utils {

// Writes `text` to standard output unbuffered, retrying short writes.
void WriteStdout(std::string_view text);

// Formats and writes; the caller includes the line break.
template <typename... Args>
void Print(fmt::format_string<Args...> format, Args&&... args) {
  WriteStdout(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tarnwick::utils
