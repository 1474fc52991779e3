// Facts about this process that the life-cycle code needs: how it was invoked, where it started,
// where its executable lies, and the user's home directory.
//
// Thread safety: RecordInvocation runs once at start-up, before any other thread exists; the
// rest may be called from any thread.
#pragma once

#include <string>

#include "utils/error.h"

namespace tarnwick::utils {

// Remembers argument zero and the working directory at start-up. Called first thing in main.
void RecordInvocation(const char* argv0);

// Argument zero as the program was invoked ("" when not recorded).
const std::string& InvocationName();
// The working directory when the process started ("" when it could not be had).
const std::string& StartDirectory();

// The path of the running executable as the operating system reports it (/proc/self/exe on
// Linux, _NSGetExecutablePath on macOS); "" when it cannot be had.
std::string ExecutablePath();

// The current working directory.
Result<std::string> CurrentDirectory();

// The user's home directory: HOME when set and not empty, otherwise the password database's
// entry for our user; fails when neither gives one.
Result<std::string> HomeDirectory();

// The temporary directory: TMPDIR when set and not empty, otherwise "/tmp".
std::string TempDirectory();

}  // namespace tarnwick::utils
