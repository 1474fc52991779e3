/*
 * Splits listen addresses into host and port with SplitHostPort and checks either the two parts or
 * the exact error text.
 */
#include "webserver/listen_address.h"

#include <gtest/gtest.h>

namespace tarnwick::webserver {
namespace {

// The port is not interpreted: http and an empty port both split. An IPv6 host needs brackets,
// which are removed from the result, because in ::1:80 nothing marks where the host ends.
TEST(SplitHostPortTest, Forms) {
  const struct {
    const char* in;
    const char* host;
    const char* port;
    const char* error;  // "" when it splits
  } cases[] = {
      {"127.0.0.1:8888", "127.0.0.1", "8888", ""},
      {":9000", "", "9000", ""},
      {"localhost:http", "localhost", "http", ""},
      {"[::1]:8080", "::1", "8080", ""},
      {"[::]:80", "::", "80", ""},
      {"127.0.0.1:", "127.0.0.1", "", ""},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"http://x:80", "", "", "address http://x:80: too many colons in address"},
  };
  for (const auto& c : cases) {
    auto hp = SplitHostPort(c.in);
    // A non-empty error means the split must fail; the row then ends here, since there is no host
    // or port to read.
    if (*c.error) {
      ASSERT_FALSE(hp.ok()) << c.in;
      EXPECT_EQ(hp.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(hp.ok()) << c.in << ": " << hp.error().message();
    EXPECT_EQ(hp->host, c.host) << c.in;
    EXPECT_EQ(hp->port, c.port) << c.in;
  }
}

}  // namespace
}  // namespace tarnwick::webserver
