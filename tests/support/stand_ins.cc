/*
 * Writes bash scripts into a bin directory, each appending its name and arguments to calls.log
 * before it runs the test's own text, and reads that log back. The scripts run in other processes,
 * so the log is how their calls reach the object. The object can also change this process's PATH,
 * which its destructor then restores.
 */
#include "support/stand_ins.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwick::testing {
namespace {

constexpr const char* kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

void writeExecutable(const std::string& path, const std::string& text) {
  {
    // The inner block closes the stream first: Linux refuses to execute a file that is still open
    // for writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << text;
  }
  ::chmod(path.c_str(), 0755);
}

}  // namespace

StandIns::StandIns(std::string dir) : dir_(std::move(dir)) {
  ::mkdir(BinDir().c_str(), 0755);
  // Creates the log empty, so calls left by an earlier user of the directory do not count.
  ClearCalls();
  // bash itself must be reachable for the stand-ins' shebang lines under OnlyStandInsPath.
  ::symlink("/bin/bash", (BinDir() + "/bash").c_str());
}

StandIns::~StandIns() {
  if (activated_) ::setenv("PATH", saved_path_.c_str(), 1);
}

void StandIns::Add(const std::string& name, const std::string& script) {
  std::ostringstream text;
  // The call is recorded before `script` runs, because an exit or exec in it would not come back.
  text << "#!/bin/bash\n"
       << "STANDIN_DIR='" << dir_ << "'\n"
       << "{ printf '%s' '" << name << "'; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; }"
       << " >> \"$STANDIN_DIR/calls.log\"\n"
       << script << "\n";
  writeExecutable(BinDir() + "/" + name, text.str());
}

void StandIns::AddSudo() { Add("sudo", "exec \"$@\""); }

std::string StandIns::Path() const { return BinDir() + ":" + kSystemPath; }
std::string StandIns::OnlyStandInsPath() const { return BinDir(); }

std::map<std::string, std::string> StandIns::Env() const {
  return {{"PATH", Path()}, {"STANDIN_DIR", dir_}};
}

void StandIns::ActivateHere() {
  // A second call must not save the PATH that the first one already changed.
  if (!activated_) {
    const char* old = ::getenv("PATH");
    saved_path_ = old != nullptr ? old : "";
    activated_ = true;
  }
  ::setenv("PATH", Path().c_str(), 1);
  ::setenv("STANDIN_DIR", dir_.c_str(), 1);
}

std::vector<std::string> StandIns::Calls(const std::string& name) const {
  std::ifstream in(dir_ + "/calls.log");
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    // The blank ends the name: "ps" matches "ps" and "ps -e" but not "psql -l".
    if (name.empty() || line == name || line.rfind(name + " ", 0) == 0) calls.push_back(line);
  }
  return calls;
}

void StandIns::ClearCalls() const { std::ofstream(dir_ + "/calls.log", std::ios::trunc); }

}  // namespace tarnwick::testing
