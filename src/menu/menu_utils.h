// The panel's input and output primitives: clearing the screen, waiting for Enter, the error and
// success lines, and reading a numbered menu choice.
//
// All input comes through the shared LineReader (line_reader.h) and all output goes to standard
// output through utils::Print, so the panel can be driven through a pipe.
//
// Thread safety: none; the panel runs on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "menu/line_reader.h"

namespace tarnwick::menu {

// The rule above and below the status blocks of every screen: 60 equals signs.
inline constexpr std::string_view kSeparator =
    "============================================================";

// How a menu choice line reads (already known to be a line, not end of input).
struct ChoiceParse {
  enum class Kind { kEmpty, kInvalid, kValue };
  Kind kind = Kind::kInvalid;
  int64_t value = 0;
};
// Trims the line; empty -> kEmpty. Otherwise a decimal integer at its start (optional "+" or "-",
// then digits; whatever follows is ignored) within [min, max] -> kValue, anything else (no digit,
// too large for 64 bits, out of range) -> kInvalid.
ChoiceParse parseChoice(std::string_view line, int64_t min, int64_t max);

// True only for a line that is "y" or "Y" with nothing but white space around it.
bool isConfirmation(std::string_view line);

class MenuUtils {
 public:
  explicit MenuUtils(LineReader& reader = StdinReader()) : reader_(&reader) {}

  // Runs `clear` with its output on ours; any failure (no such program) is ignored.
  void ClearScreen();
  // "\n按回车键继续..." and waits for a line; end of input ends the wait.
  void Pause();
  void DisplayError(std::string_view message);
  void DisplaySuccess(std::string_view message);
  // Reads choices until one lies in [min, max], answering each bad line on the console. At end of
  // input (a last line without a line feed included) or a read error returns `max`, the back or
  // leave option of every menu, so that a closed input unwinds the panel.
  int64_t GetUserInput(int64_t min, int64_t max);

  LineReader& reader() { return *reader_; }

 private:
  LineReader* reader_;
};

// The same as MenuUtils::ClearScreen.
void clearScreen();
// "按回车键继续..." and waits for one line of the shared reader over standard input.
void waitEnter(LineReader& reader = StdinReader());

}  // namespace tarnwick::menu
