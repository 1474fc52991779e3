/*
 * Writes a configuration from the emulator's settings into a temporary directory, starts the built
 * binary there with --run and sends it HTTP requests on 127.0.0.1. The constructor does not wait
 * for the server, so call WaitReady before the first request.
 */
#include "support/tarnwick_server.h"

#include <fmt/format.h>

#include <vector>

namespace tarnwick::testing {

TarnwickServer::TarnwickServer(const CosEmulator& emulator, const std::string& address, int port,
                               const std::string& webserver)
    : port_(port) {
  config::Config cfg = emulator.Config();
  dir_.WriteFile("app_config/config.toml",
                 fmt::format("SecretId = \"{}\"\nSecretKey = \"{}\"\nBucket = \"{}\"\n"
                             "Region = \"{}\"\nEndpoint = \"{}\"\n\n[webserver]\n"
                             "  address = \"{}\"\n{}",
                             cfg.SecretId, cfg.SecretKey, cfg.Bucket, cfg.Region, cfg.Endpoint,
                             fmt::format(fmt::runtime(address), port_), webserver));
  ProcessOptions options;
  options.cwd = dir_.str();
  options.env["TMPDIR"] = dir_.str();
  process_ =
      std::make_unique<BackgroundProcess>(std::vector<std::string>{TARNWICK_BIN, "--run"}, options);
}

bool TarnwickServer::WaitReady() {
  // The output comes first: if the process ends without the announcement, this fails without
  // waiting for the port.
  return process_->WaitForOutput("按 Ctrl+C 退出服务。\n") && WaitForPort(port_);
}

std::string TarnwickServer::URL(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

HttpResponse TarnwickServer::Get(const std::string& path) const { return testing::Get(URL(path)); }

HttpResponse TarnwickServer::Send(const std::string& method, const std::string& path,
                                  const std::string& body) const {
  return SendForm(method, URL(path), body);
}

}  // namespace tarnwick::testing
