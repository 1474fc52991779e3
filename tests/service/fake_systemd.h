// Stand-ins for systemctl and journalctl that keep a unit's state in files of the stand-in
// directory, so a manager can be driven through a whole life: "active" and "enabled" mark the
// state; "fail-<verb>" makes that verb fail; "no-user-manager" makes "systemctl --user --version"
// fail; "since" holds the ActiveEnterTimestamp value; "journal" the log lines.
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
  --version)
    if [ $user = 1 ] && [ -f "$S/no-user-manager" ]; then exit 1; fi
    printf 'systemd 252 (252.38-1~deb12u1)\n+PAM +AUDIT\n' ;;
  is-active) if [ -f "$S/active" ]; then echo active; else echo inactive; exit 3; fi ;;
  is-enabled) if [ -f "$S/enabled" ]; then echo enabled; else echo disabled; exit 1; fi ;;
  start|restart) touch "$S/active" ;;
  stop) rm -f "$S/active" ;;
  enable) touch "$S/enabled"; echo "Created symlink." >&2 ;;
  disable) rm -f "$S/enabled"; echo "Removed symlink." >&2 ;;
  daemon-reload) ;;
  status)
    if [ -f "$S/active" ]; then
      printf '* %s.service - Tarnwick\n     Loaded: loaded\n     Active: active (running) since x\n' "$2"
    else
      printf '* %s.service - Tarnwick\n     Active: inactive (dead)\n' "$2"; exit 3
    fi ;;
  show)
    case "$3" in
      --property=MainPID) if [ -f "$S/active" ]; then echo MainPID=4242; else echo MainPID=0; fi ;;
      --property=ActiveEnterTimestamp) printf 'ActiveEnterTimestamp=%s\n' "$(cat "$S/since" 2>/dev/null)" ;;
    esac ;;
  *) echo "unknown verb $verb" >&2; exit 1 ;;
esac
)SH");
  stand_ins.Add("journalctl", R"(cat "$STANDIN_DIR/journal" 2>/dev/null; exit 0)");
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
