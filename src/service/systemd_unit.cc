#include "service/systemd_unit.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "utils/path.h"

namespace tarnwick::service {
namespace {

// What both levels can apply: these need no privileges (no new privileges, then seccomp filters
// and personality locks), so a user manager applies them as well as the system manager.
//   NoNewPrivileges          nothing the service runs can gain privileges (set-uid programs).
//   RestrictAddressFamilies  IPv4 and IPv6 for the listeners and the bucket; a local socket for the
//                            journal and the name service.
//   RestrictNamespaces       the server creates no namespaces.
//   RestrictRealtime         no realtime scheduling (a busy server could starve the machine).
//   RestrictSUIDSGID         creates no set-uid files.
//   LockPersonality          no switch to another execution domain.
//   MemoryDenyWriteExecute   no writable and executable memory: the server generates no code.
//   SystemCallArchitectures  only the native system call table.
//   SystemCallFilter         the calls of an ordinary service, less the privileged ones; a call
//                            outside the list fails with EPERM rather than killing the server.
//   UMask                    logs and saved files readable by their owner only (the
//                            configuration holds a secret key).
constexpr std::string_view kUnprivilegedSandbox =
    "NoNewPrivileges=yes\n"
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@privileged\n"
    "SystemCallErrorNumber=EPERM\n"
    "UMask=0077\n";

// What only the system manager can set up (mount namespaces, device and kernel fences,
// capabilities). The server opens no device and loads nothing into the kernel.
//   CapabilityBoundingSet=, AmbientCapabilities=  no capabilities at all, even for a root owner.
//   PrivateTmp               its own /tmp (the default log lies there).
//   PrivateDevices           only the pseudo devices (null, zero, random).
//   ProtectSystem=strict     the whole file system read-only but for ReadWritePaths.
//   ProtectKernel*, ProtectControlGroups, ProtectClock, ProtectHostname: no kernel tunables,
//                            modules, log, cgroups, clock or host name.
//   ProtectProc, ProcSubset  other processes are invisible; /proc shows this process only.
//   PrivateMounts            mounts stay inside the service's namespace.
//   RemoveIPC                IPC objects go with the service.
//   PrivateUsers (not set)   would map the owner's files of other users to nobody; kept off so
//                            that a shared working directory keeps working.
constexpr std::string_view kPrivilegedSandbox =
    "CapabilityBoundingSet=\n"
    "AmbientCapabilities=\n"
    "PrivateTmp=yes\n"
    "PrivateDevices=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "ProcSubset=pid\n"
    "PrivateMounts=yes\n"
    "RemoveIPC=yes\n"
    "ProtectSystem=strict\n";

bool isUnder(std::string_view path, std::string_view dir) {
  return path == dir ||
         (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

// Home directories are hidden unless the service lives in one; then they are read-only, with the
// working directory writable again through ReadWritePaths.
std::string protectHome(const ServiceConfig& config) {
  for (std::string_view home : {"/home", "/root", "/run/user"}) {
    if (isUnder(config.WorkingDir, home) || isUnder(config.ExecPath, home) ||
        isUnder(config.LogFile, home) || isUnder(config.ErrorFile, home)) {
      return "ProtectHome=read-only\n";
    }
  }
  return "ProtectHome=yes\n";
}

// A path as one word of a space-separated list: quoted when it holds white space.
std::string listWord(const std::string& path) {
  if (path.find_first_of(" \t") == std::string::npos) return path;
  return fmt::format("\"{}\"", path);
}

// The working directory, and the output files' directories where they lie outside it.
std::string readWritePaths(const ServiceConfig& config) {
  std::vector<std::string> paths{listWord(config.WorkingDir)};
  for (const std::string* file : {&config.LogFile, &config.ErrorFile}) {
    std::string dir = utils::DirName(*file);
    if (isUnder(dir, config.WorkingDir)) continue;
    std::string word = listWord(dir);
    if (std::find(paths.begin(), paths.end(), word) == paths.end()) paths.push_back(word);
  }
  return fmt::format("ReadWritePaths={}\n", fmt::join(paths, " "));
}

}  // namespace

std::string SystemdUnitText(const ServiceConfig& config, const UnitAccount* account) {
  std::string text = fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n",
      config.Description);
  if (account != nullptr) {
    text += fmt::format("User={}\nGroup={}\n", account->user, account->group);
  }
  text += fmt::format(
      "ExecStart={} {}\n"
      "Restart=always\n"
      "RestartSec=10\n"
      "WorkingDirectory={}\n"
      "StandardOutput=append:{}\n"
      "StandardError=append:{}\n"
      "Environment=GIN_MODE=release\n",
      config.ExecPath, fmt::join(config.Args, " "), config.WorkingDir, config.LogFile,
      config.ErrorFile);
  text += kUnprivilegedSandbox;
  if (account != nullptr) {
    text += kPrivilegedSandbox;
    text += protectHome(config);
    text += readWritePaths(config);
  }
  text += fmt::format("\n[Install]\nWantedBy={}", account ? "multi-user.target" : "default.target");
  return text;
}

}  // namespace tarnwick::service
