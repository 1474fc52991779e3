// The systemd unit manager: installs the tool as a systemd service by writing a unit file, drives
// it with systemctl and reads its log with journalctl.
//
// A unit is user-level (under the user's own systemd instance: the unit lies under
// HOME/.config/systemd/user and every systemctl and journalctl command carries "--user") or
// system-level (the unit lies in the system unit directory and the state-changing systemctl
// commands run through sudo; queries never do). The level is chosen at construction from the
// detected platform, as is the unit path.
//
// Installing writes the unit (through sudo when a system unit cannot be written by this process),
// has systemd read it and enables it, so that it comes back at boot (system) or login (user); a
// user unit also gets lingering, so that it runs without a login session and survives logout. A
// system unit runs as the owner of the working directory. Starting and restarting watch the unit
// for a moment and report a unit that does not stay up as a failure, with systemd's reason and the
// last journal lines.
//
// Thread safety: none; one caller at a time.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "service/service_base.h"
#include "service/service_manager.h"
#include "service/systemd_watch.h"
#include "utils/account.h"

namespace tarnwick::service {

class LinuxServiceManager : public ServiceManagerBase {
 public:
  // Runs the detector's Detect when it has no record yet. Reads system_unit_dir, privileged and
  // start_watch of `options`.
  LinuxServiceManager(std::shared_ptr<PlatformDetector> detector, const ManagerOptions& options);

  Status FollowLogs() override;
  Result<std::vector<std::string>> GetServiceLogs(int lines) override;
  Status InstallService() override;
  bool IsServiceRunning() override;
  Status RestartService() override;

  bool useSudo() const { return use_sudo_; }
  bool systemdUser() const { return systemd_user_; }

  // The unit file text (no final line break); a system unit's User=/Group= name the owner of the
  // working directory (this process's user when it cannot be examined).
  std::string generateSystemdServiceFile();
  // The status line ("Active: ...") or "" when systemctl status fails or has none.
  std::string getDetailedServiceStatus();
  // The MainPID systemd reports; 0 when unknown.
  int getServicePID();
  // Time since the unit became active, as of `now`; "" when the activation time cannot be had.
  std::string getServiceUptime(std::chrono::system_clock::time_point now);

 private:
  Status startInstalled() override { return startWatched("start"); }
  Status stopRunning() override { return changeState("stop").status; }
  Status setAutostart(bool enable) override;
  bool autostartSet() override;
  Status removeInstalled() override;
  // The status line; for a unit that is not running, why it failed; for one that is, its PID and
  // uptime.
  void addStatusDetails(ServiceStatus& status, std::chrono::system_clock::time_point now) override;

  // "systemctl"/"journalctl" arguments with "--user" first for a user-level unit.
  std::vector<std::string> withLevel(std::vector<std::string> args) const;
  // Whether the system unit directory is written through sudo.
  bool writesThroughSudo() const { return !systemd_user_ && !privileged_; }
  Status writeUnitFile(const std::string& text);
  Status removeUnitFile();
  // The account a system unit runs as: the working directory's owner.
  utils::Account serviceAccount();
  // Creates a system unit's missing output files, as their owner or as root.
  void createOutputFiles();
  // The "Active:" line of a "systemctl status" run, "" when it failed or has none.
  static std::string activeLine(const CommandOutput& status);
  // Keeps the user's manager running without a session; a failure only warns.
  void enableLingering();
  // Starts or restarts the unit (`verb`) and waits until it has stayed up for the watch time, or
  // fails with why it did not.
  Status startWatched(const std::string& verb);
  Status watchStarted(const UnitState& before, std::time_t since);
  UnitState unitState();
  // A state-changing systemctl command: through sudo for a system-level unit.
  CommandOutput changeState(const std::string& verb);
  // A systemctl query: never through sudo.
  CommandOutput query(std::vector<std::string> args);

  bool use_sudo_ = false;
  bool systemd_user_ = false;
  bool privileged_ = false;
  std::chrono::milliseconds start_watch_;
};

std::unique_ptr<LinuxServiceManager> NewLinuxServiceManager(
    std::shared_ptr<PlatformDetector> detector, const ManagerOptions& options = {});

}  // namespace tarnwick::service
