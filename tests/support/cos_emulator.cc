/*
 * Starts the emulator binary on an objects file in a temporary directory and learns its port from
 * the line it prints once it listens. Both constructors end in the one taking ObjectLines.
 * Endpoint() and Config() build on that port, while the request log is read from the child's
 * standard error.
 */
#include "support/cos_emulator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace tarnwick::testing {

namespace {

ObjectLines toLines(const std::vector<EmulatorObject>& objects) {
  std::string lines;
  for (const auto& o : objects) lines += fmt::format("{}\t{}\t{}\n", o.key, o.size, o.last_modified);
  return ObjectLines(std::move(lines));
}

}  // namespace

CosEmulator::CosEmulator(const std::vector<EmulatorObject>& objects, std::vector<std::string> flags)
    : CosEmulator(toLines(objects), std::move(flags)) {}

CosEmulator::CosEmulator(const ObjectLines& objects, std::vector<std::string> flags) {
  dir_.WriteFile("objects.tsv", objects.text);
  // Port 0 lets the system pick a free port, so emulators running side by side do not collide.
  std::vector<std::string> argv = {COS_EMULATOR_BIN, "--port", "0", "--objects",
                                   (dir_.path() / "objects.tsv").string()};
  argv.insert(argv.end(), flags.begin(), flags.end());
  process_ = std::make_unique<BackgroundProcess>(argv);
  const std::string ready = "cos_emulator listening on 127.0.0.1:";
  if (!process_->WaitForOutput(ready)) {
    ADD_FAILURE() << "emulator did not start: " << process_->Stderr();
    return;
  }
  std::string out = process_->Stdout();
  // The digits follow the ready text directly, and stoi stops at the first character that is not a
  // digit, such as the line end.
  port_ = std::stoi(out.substr(out.find(ready) + ready.size()));
}

std::string CosEmulator::Endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

config::Config CosEmulator::Config(const std::string& secret_key) const {
  config::Config cfg;
  cfg.SecretId = kEmulatorSecretId;
  cfg.SecretKey = secret_key;
  cfg.Bucket = kEmulatorBucket;
  cfg.Region = kEmulatorRegion;
  cfg.Endpoint = Endpoint();
  cfg.WebServer.Address = "127.0.0.1:8888";
  return cfg;
}

std::vector<std::string> CosEmulator::ListingLines() const {
  std::vector<std::string> lines;
  std::istringstream log(process_->Stderr());
  for (std::string line; std::getline(log, line);) {
    // The space after the slash keeps out requests for a single object, such as "GET /a.txt".
    if (line.starts_with("GET / ")) lines.push_back(line);
  }
  return lines;
}

}  // namespace tarnwick::testing
