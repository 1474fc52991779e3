/*
 * Runs the emulator binary as a child process and drives it over HTTP. Construction writes the
 * objects to a temporary file, starts the child with port 0 and reads the real port from its
 * standard output; the URLs built later depend on that port. Changes to the bucket go through one
 * helper that turns any answer but 204 into a test failure. The listing queries instead read the
 * child's standard error, which serves as its request log.
 */
#include "support/cos_emulator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "support/http_client.h"
#include "utils/percent_encoding.h"

namespace tarnwick::testing {

namespace {

// Object keys may hold bytes such as '&', '=' or '#', which would end or split the query parameter
// if they went out raw.
std::string queryValue(const std::string& text) {
  static constexpr utils::KeptBytes kUnreserved("-_.~");
  return utils::PercentEncode(text, kUnreserved);
}

// Sends one control request; false, with a test failure, unless the emulator answers 204.
bool control(const std::string& method, const std::string& url, const std::string& body = "") {
  HttpResponse response = Send(method, url, {}, body);
  if (response.status == 204) return true;
  // Status 0 comes with curl's message and an HTTP refusal with a body, so printing both explains
  // either kind of failure.
  ADD_FAILURE() << method << " " << url << ": " << response.status << " " << response.error
                << response.body;
  return false;
}

// An object "a/b" of size 5 becomes the key, a tab, 5, a tab, its time and a newline. Keys are
// written as they are, so one holding a tab or newline would change the line structure.
ObjectLines toLines(const std::vector<EmulatorObject>& objects) {
  std::string lines;
  for (const auto& o : objects)
    lines += fmt::format("{}\t{}\t{}\n", o.key, o.size, o.last_modified);
  return ObjectLines(std::move(lines));
}

}  // namespace

CosEmulator::CosEmulator(const std::vector<EmulatorObject>& objects, std::vector<std::string> flags)
    : CosEmulator(toLines(objects), std::move(flags)) {}

CosEmulator::CosEmulator(const ObjectLines& objects, std::vector<std::string> flags) {
  dir_.WriteFile("objects.tsv", objects.text);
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
  // The digits begin right after the matched text, and stoi stops at the first character that is
  // not a digit, so output after the port does no harm.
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

bool CosEmulator::Put(const std::string& key, long long size,
                      const std::string& last_modified) const {
  std::string url =
      fmt::format("{}/_emulator/objects?key={}&size={}", Endpoint(), queryValue(key), size);
  if (!last_modified.empty()) url += "&last_modified=" + queryValue(last_modified);
  return control("PUT", url);
}

bool CosEmulator::Remove(const std::string& key) const {
  return control("DELETE", fmt::format("{}/_emulator/objects?key={}", Endpoint(), queryValue(key)));
}

// Keys in `lines` travel in the request body, so unlike those in Put and Remove they are not
// percent-encoded.
bool CosEmulator::Apply(const std::string& lines) const {
  return control("POST", Endpoint() + "/_emulator/objects", lines);
}

std::vector<std::string> CosEmulator::ListingLines() const {
  std::vector<std::string> lines;
  std::istringstream log(process_->Stderr());
  for (std::string line; std::getline(log, line);) {
    // The space after the slash keeps out longer paths, such as a GET of /_emulator/objects.
    if (line.starts_with("GET / ")) lines.push_back(line);
  }
  return lines;
}

}  // namespace tarnwick::testing
