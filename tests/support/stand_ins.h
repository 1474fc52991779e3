// Stand-in programs for tests: small executable scripts put first on PATH in place of systemctl,
// sudo, launchctl, ps, clear and the like. Each records its command line (one line per call, the
// program's name and its arguments joined by single blanks) and then runs the bash text the test
// gave it, which answers as scripted (prints, exits with a status, reads a state file...).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarnwick::testing {

class StandIns {
 public:
  // Stand-ins live in `dir`/bin and record into `dir`/calls.log; `dir` must exist.
  explicit StandIns(std::string dir);

  // Installs (or replaces) the stand-in `name` running `script` (bash) after recording the call.
  // In the script, $STANDIN_DIR is the directory given above.
  void Add(const std::string& name, const std::string& script = "exit 0");
  // Installs `name` as a stand-in that passes its arguments through: sudo runs "$@".
  void AddSudo();

  // The directory of the stand-ins.
  std::string BinDir() const { return dir_ + "/bin"; }
  // A PATH with the stand-ins first and then the system's own directories, for child processes.
  std::string Path() const;
  // A PATH holding only the stand-ins and bash (nothing else of the system can be found).
  std::string OnlyStandInsPath() const;
  // Environment for a child: PATH and STANDIN_DIR.
  std::map<std::string, std::string> Env() const;
  // Puts the stand-ins first on this process's own PATH (restored by the destructor).
  void ActivateHere();
  ~StandIns();

  // Every recorded call, oldest first; with `name`, only the calls of that program.
  std::vector<std::string> Calls(const std::string& name = "") const;
  void ClearCalls() const;

 private:
  std::string dir_;
  std::string saved_path_;
  bool activated_ = false;
};

}  // namespace tarnwick::testing
