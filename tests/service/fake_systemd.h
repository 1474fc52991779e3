// Stand-ins for systemctl, journalctl and loginctl that keep a unit's state in files of the
// stand-in directory, so a manager can be driven through a whole life: "active" and "enabled" mark
// the state; "crashes" makes a started unit exit at once (it then waits for an automatic restart,
// as systemd shows a unit whose output file cannot be opened); "fail-<verb>" makes that verb fail
// ("fail-enable-linger" the loginctl command); "no-user-manager" makes "systemctl --user
// --version" and "systemctl --user show-environment" fail; "since" holds the
// ActiveEnterTimestamp value; "journal" the log lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/stand_ins.h"

namespace tarnwick::service {

inline void AddFakeSystemd(testing::StandIns& stand_ins) {
  stand_ins.Add("systemctl", R"SH(
S="$STANDIN_DIR"
user=0; if [ "$1" = "--user" ]; then user=1; shift; fi
verb="$1"
if [ -f "$S/fail-$verb" ]; then echo "Failed to $verb $2" >&2; exit 1; fi
case "$verb" in
  --version|show-environment)
    if [ $user = 1 ] && [ -f "$S/no-user-manager" ]; then exit 1; fi
    if [ "$verb" = show-environment ]; then echo "HOME=$HOME"; exit 0; fi
    printf 'systemd 252 (252.38-1~deb12u1)\n+PAM +AUDIT\n' ;;
  is-active) if [ -f "$S/active" ]; then echo active; else echo inactive; exit 3; fi ;;
  is-enabled) if [ -f "$S/enabled" ]; then echo enabled; else echo disabled; exit 1; fi ;;
  start|restart)
    if [ -f "$S/crashes" ]; then touch "$S/crashing"; rm -f "$S/active"; else touch "$S/active"; fi ;;
  stop) rm -f "$S/active" "$S/crashing" ;;
  enable) touch "$S/enabled"; echo "Created symlink." >&2 ;;
  disable) rm -f "$S/enabled"; echo "Removed symlink." >&2 ;;
  daemon-reload) ;;
  status)
    if [ -f "$S/active" ]; then
      printf '* %s.service - Tarnwick\n     Loaded: loaded\n     Active: active (running) since x\n' "$2"
    elif [ -f "$S/crashing" ]; then
      printf '* %s.service - Tarnwick\n     Active: activating (auto-restart) (Result: exit-code) since x\n' "$2"
      printf '    Process: 99 ExecStart=/bin/tarnwick --run (code=exited, status=209/STDOUT)\n'
      printf '   Main PID: 99 (code=exited, status=209/STDOUT)\n'; exit 3
    else
      printf '* %s.service - Tarnwick\n     Active: inactive (dead)\n' "$2"; exit 3
    fi ;;
  show)
    case "$3" in
      --property=MainPID) if [ -f "$S/active" ]; then echo MainPID=4242; else echo MainPID=0; fi ;;
      --property=ActiveEnterTimestamp) printf 'ActiveEnterTimestamp=%s\n' "$(cat "$S/since" 2>/dev/null)" ;;
      --property=ActiveState,*)
        if [ -f "$S/active" ]; then
          printf 'ActiveState=active\nSubState=running\nResult=success\nMainPID=4242\nNRestarts=0\n'
        elif [ -f "$S/crashing" ]; then
          printf 'ActiveState=activating\nSubState=auto-restart\nResult=exit-code\nMainPID=0\n'
          printf 'NRestarts=3\nExecMainCode=1\nExecMainStatus=209\n'
        else
          printf 'ActiveState=inactive\nSubState=dead\nResult=success\nMainPID=0\nNRestarts=0\n'
        fi ;;
    esac ;;
  *) echo "unknown verb $verb" >&2; exit 1 ;;
esac
)SH");
  stand_ins.Add("journalctl", R"(cat "$STANDIN_DIR/journal" 2>/dev/null; exit 0)");
  stand_ins.Add("loginctl", R"(
if [ -f "$STANDIN_DIR/fail-$1" ]; then echo "Could not enable linger: Access denied" >&2; exit 1; fi)");
}

// Writes the state file `name` of the fakes in `dir` (the stand-in directory).
inline void SetFakeState(const std::filesystem::path& dir, const std::string& name,
                         const std::string& content = "") {
  std::ofstream(dir / name) << content;
}
inline void ClearFakeState(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::remove(dir / name);
}

}  // namespace tarnwick::service
