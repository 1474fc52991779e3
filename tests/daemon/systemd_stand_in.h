// A stand-in `systemctl` for tests that go through the service manager: it keeps one unit's
// state in marker files beside the stand-ins ("active", "enabled") and answers the calls the
// systemd manager makes (version, is-active, is-enabled, status, show, start, stop, ...).
//
// A user-level manager is chosen without any extra call when HOME/.config/systemd/user exists;
// the unit file then lies there as com.company.tarnwick.service.
#pragma once

#include <string>

#include "support/stand_ins.h"

namespace tarnwick::testing {

inline constexpr const char* kUnitFileName = "com.company.tarnwick.service";

inline void AddSystemctlStandIn(StandIns& stand_ins) {
  stand_ins.Add("systemctl", R"sh(verb="$1"; [ "$verb" = --user ] && verb="$2"
case "$verb" in
  --version) echo "systemd 252 (252.22-1)" ;;
  is-active) if [ -e "$STANDIN_DIR/active" ]; then echo active; else echo inactive; exit 3; fi ;;
  is-enabled) if [ -e "$STANDIN_DIR/enabled" ]; then echo enabled; else echo disabled; exit 1; fi ;;
  status) if [ -e "$STANDIN_DIR/active" ]; then echo "   Active: active (running)"; else exit 3; fi ;;
  show) echo "MainPID=0" ;;
  start|restart) touch "$STANDIN_DIR/active" ;;
  stop) rm -f "$STANDIN_DIR/active" ;;
  enable) touch "$STANDIN_DIR/enabled" ;;
  disable) rm -f "$STANDIN_DIR/enabled" ;;
esac
exit 0)sh");
}

}  // namespace tarnwick::testing
