// The emulator's command line: its flags, their meanings (--help) and usage errors.
//
// Thread safety: called from main before any other thread starts.
#pragma once

#include <string_view>

#include "cos_emulator/options.h"

namespace tarnwick::cos_emulator {

// The options the command line asks for. --help or -h prints every flag with its meaning to
// stdout and exits 0; a usage error exits through UsageError.
Options ParseCommandLine(int argc, char** argv);

// Prints the problem and where to find the flags to stderr, then exits 2.
[[noreturn]] void UsageError(std::string_view problem);

}  // namespace tarnwick::cos_emulator
