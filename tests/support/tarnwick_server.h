// `tarnwick --run` as a user runs it: the built binary in a fresh working directory whose
// configuration lists the local COS emulator, spoken to over HTTP on 127.0.0.1.
#pragma once

#include <memory>
#include <string>

#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {

class TarnwickServer {
 public:
  // `address` is the configured listen address; "{}" in it stands for `port`. `webserver` holds
  // further lines of the [webserver] table ("allowed_hosts = [...]\n").
  explicit TarnwickServer(const CosEmulator& emulator, const std::string& address = "127.0.0.1:{}",
                          int port = FreePort(), const std::string& webserver = "");

  // Waits for the start-up announcement and the listening socket.
  bool WaitReady();
  std::string URL(const std::string& path) const;
  HttpResponse Get(const std::string& path) const;
  // A request; a non-empty body is sent as a URL-encoded form.
  HttpResponse Send(const std::string& method, const std::string& path,
                    const std::string& body = "") const;

  std::string Output() const { return process_->Stdout(); }
  std::string File(const std::string& relative) const { return dir_.ReadFile(relative); }
  int Port() const { return port_; }
  BackgroundProcess& Process() { return *process_; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace tarnwick::testing
