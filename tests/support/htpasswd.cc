/*
 * Makes password entries by running the external htpasswd program, and builds the matching request
 * header in process with the base64 encoder here. A non-zero exit is recorded as a non-fatal test
 * failure, so the test runs on and the caller also gets an empty line or false.
 */
#include "support/htpasswd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "support/process.h"

namespace tarnwick::testing {

std::string Base64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    const size_t n = std::min<size_t>(3, text.size() - i);
    uint32_t bits = 0;
    for (size_t k = 0; k < 3; ++k) {
      // Without the cast, a byte above 127 could be sign-extended where char is signed and
      // overwrite the bits of the bytes before it.
      bits = (bits << 8) | (k < n ? static_cast<unsigned char>(text[i + k]) : 0);
    }
    // n input bytes fill n + 1 characters and the rest is padding: "M" (77) gives bits 0x4D0000,
    // whose first two groups, 19 and 16, make "TQ", then "==".
    for (size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

std::string HtpasswdLine(const std::string& user, const std::string& password,
                         const std::vector<std::string>& flags) {
  std::vector<std::string> argv = {"htpasswd", "-nb"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {user, password});
  RunResult run = RunProgram(argv);
  EXPECT_EQ(run.exit_code, 0) << "htpasswd (apache2-utils) failed: " << run.err;
  if (run.exit_code != 0) return "";
  // htpasswd -n ends its line with a blank one.
  std::string line = run.out.substr(0, run.out.find('\n'));
  return line + "\n";
}

bool HtpasswdSet(const std::string& path, const std::string& user, const std::string& password) {
  RunResult run = RunProgram({"htpasswd", "-bB", "-C", "5", path, user, password});
  EXPECT_EQ(run.exit_code, 0) << "htpasswd (apache2-utils) failed: " << run.err;
  return run.exit_code == 0;
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64(user + ":" + password);
}

}  // namespace tarnwick::testing
