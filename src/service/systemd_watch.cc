/*
 * Reads the properties systemctl prints for a unit and judges from them whether a started service
 * stayed up. ParseUnitState turns the text into a UnitState; UnitStoppedSince compares two such
 * snapshots, UnitHasFailed judges a single one, and UnitFailureReason words the outcome for the
 * user. All work on the values passed in and run no command themselves.
 */
#include "service/systemd_watch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "service/command_text.h"
#include "utils/trim.h"

namespace tarnwick::service {

UnitState ParseUnitState(std::string_view show_output) {
  UnitState state;
  for (const std::string& line : TrimmedLines(show_output)) {
    // Splits at the first '=', so a value may itself contain that sign. Lines without one and
    // unknown keys are skipped.
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string_view key = std::string_view(line).substr(0, equals);
    std::string_view value = std::string_view(line).substr(equals + 1);
    auto number = [&](int& field) {
      // Text that is not a number leaves the field as it was.
      if (auto parsed = ParseDecimal(value)) field = *parsed;
    };
    if (key == "ActiveState") state.active_state = value;
    if (key == "SubState") state.sub_state = value;
    if (key == "Result") state.result = value;
    if (key == "MainPID") number(state.main_pid);
    if (key == "NRestarts") number(state.restarts);
    if (key == "ExecMainCode") number(state.exec_main_code);
    if (key == "ExecMainStatus") number(state.exec_main_status);
  }
  return state;
}

bool UnitStoppedSince(const UnitState& now, const UnitState& before) {
  if (now.active_state == "failed" || now.active_state == "inactive") return true;
  if (now.sub_state == "auto-restart") return true;
  // Catches a crash and restart that fell between two queries: the unit looks active both times,
  // but its counter went from 0 to 1.
  return now.restarts > before.restarts;
}

bool UnitHasFailed(const UnitState& state) {
  if (state.sub_state == "auto-restart" || state.active_state == "failed") return true;
  // Unlike UnitStoppedSince, an inactive unit whose result is "success" or empty is not a failure
  // here.
  return !state.result.empty() && state.result != "success";
}

std::string UnitFailureReason(const UnitState& state, std::string_view status_output) {
  std::vector<std::string> parts;
  if (!state.active_state.empty()) {
    parts.push_back(state.sub_state.empty()
                        ? fmt::format("状态: {}", state.active_state)
                        : fmt::format("状态: {}/{}", state.active_state, state.sub_state));
  }
  if (!state.result.empty()) parts.push_back(fmt::format("结果: {}", state.result));
  // systemctl status names the exit status ("status=209/STDOUT"), which the numbers alone do not.
  constexpr std::string_view kCode = "(code=";
  size_t open = status_output.find(kCode);
  size_t close = open == std::string_view::npos ? open : status_output.find(')', open);
  if (close != std::string_view::npos) {
    // Drops the parentheses: "(code=exited, status=209/STDOUT)" contributes "code=exited,
    // status=209/STDOUT". Only the first such group is used.
    parts.emplace_back(status_output.substr(open + 1, close - open - 1));
  } else if (state.exec_main_code != 0) {
    parts.push_back(fmt::format("退出状态: {}", state.exec_main_status));
  }
  if (parts.empty()) return "服务未能保持运行";
  return fmt::format("服务未能保持运行 ({})", fmt::join(parts, ", "));
}

}  // namespace tarnwick::service
