/*
 * Answers questions about the running process from the system, the environment and two strings
 * saved at start-up. RecordInvocation fills those strings, and the accessors return references to
 * them without locking. The other functions ask afresh on each call, so CurrentDirectory can
 * differ from StartDirectory after a chdir.
 */
#include "utils/self.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <fmt/format.h>

#include "utils/file_util.h"

namespace tarnwick::utils {
namespace {

std::string& invocationName() {
  static std::string name;
  return name;
}

std::string& startDirectory() {
  static std::string dir;
  return dir;
}

}  // namespace

void RecordInvocation(const char* argv0) {
  invocationName() = argv0 != nullptr ? argv0 : "";
  auto cwd = CurrentDirectory();
  startDirectory() = cwd ? *cwd : "";
}

const std::string& InvocationName() { return invocationName(); }
const std::string& StartDirectory() { return startDirectory(); }

std::string ExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // With a size of 0 this call fails but stores the needed length, terminator included; the resize
  // below drops the padding after the path.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return "";
  path.resize(std::strlen(path.c_str()));
  return path;
#else
  auto path = ReadLink("/proc/self/exe");
  return path ? *path : "";
#endif
}

Result<std::string> CurrentDirectory() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // ERANGE means the path did not fit, so the buffer doubles and the call repeats; other errors
    // end the loop.
    if (errno != ERANGE) return Error(fmt::format("getwd: {}", std::strerror(errno)));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home);
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A missing entry also returns 0, with found left null. The strings of pw lie in buf, so the
  // directory is copied out before returning.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return Error("$HOME is not defined");
}

std::string TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace tarnwick::utils
