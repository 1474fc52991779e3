// Reading a unit's state from "systemctl show", and telling whether a started unit stayed up.
//
// "systemctl start" returns as soon as a simple service's process exists; a service that ends at
// once (an unwritable log, a bad configuration, a taken port) is then restarted by systemd every
// few seconds and never serves. The manager watches a started unit for a moment and reports such
// a unit as a failure, with systemd's own account of why.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::service {

// The properties ParseUnitState reads, as one systemctl argument.
inline constexpr std::string_view kUnitStateProperty =
    "--property=ActiveState,SubState,Result,MainPID,NRestarts,ExecMainCode,ExecMainStatus";

struct UnitState {
  std::string active_state;  // "active", "activating", "failed", "inactive", ...; "" unknown
  std::string sub_state;     // "running", "auto-restart", "dead", ...
  std::string result;        // "success", "exit-code", "signal", ...
  int main_pid = 0;
  int restarts = 0;
  int exec_main_code = 0;    // how the main process last ended: 1 exited, 2 killed, 3 dumped
  int exec_main_status = 0;  // its exit status or signal number
};

// The properties in "KEY=VALUE" lines; missing or unreadable ones keep their defaults.
UnitState ParseUnitState(std::string_view show_output);

// Whether a unit that was started (its state `before` the start) has since stopped running: it
// failed, went inactive, waits for an automatic restart, or has been restarted.
bool UnitStoppedSince(const UnitState& now, const UnitState& before);

// Why the unit is not running, for the user: its state and result, and how its process ended as
// "systemctl status" words it ("code=exited, status=209/STDOUT") when `status_output` has that.
// Example: "服务未能保持运行 (状态: activating/auto-restart, 结果: exit-code,
// code=exited, status=209/STDOUT)".
std::string UnitFailureReason(const UnitState& state, std::string_view status_output);

// Whether the unit's last run ended in a failure worth showing in a status: a result other than
// success, or a wait for an automatic restart.
bool UnitHasFailed(const UnitState& state);

}  // namespace tarnwick::service
