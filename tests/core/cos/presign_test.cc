/*
 * Compares PresignQuery with one fixed query string, character for character, and checks that
 * HostOfURL reduces a URL to its host and optional port.
 */
#include "core/cos/presign.h"

#include <gtest/gtest.h>

namespace tarnwick::core {
namespace {

// The published pre-signed link of the key "docs/报告 1.pdf" (COS's own SDK, getObjectUrl).
TEST(PresignTest, PublishedVector) {
  // The window's end is the start plus the lifetime: 1797326892 + 3600 = 1797330492. The host is
  // signed although the link carries no header, and the parameter list stays present but empty.
  EXPECT_EQ(PresignQuery("AKIDEXAMPLE", "SECRETEXAMPLE",
                         "examplebucket-1250000000.cos.ap-beijing.myqcloud.com", "docs/报告 1.pdf",
                         1797326892, 3600),
            "q-sign-algorithm=sha1&q-ak=AKIDEXAMPLE&q-sign-time=1797326892;1797330492"
            "&q-key-time=1797326892;1797330492&q-header-list=host&q-url-param-list="
            "&q-signature=b0a2bb5328e084747fd7f5ef144bb33d68d5758d");
}

TEST(PresignTest, HostOfURL) {
  const struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://b-1250000000.cos.ap-beijing.myqcloud.com",
       "b-1250000000.cos.ap-beijing.myqcloud.com"},
      {"http://127.0.0.1:9000/", "127.0.0.1:9000"},
      {"http://user@[::1]:9000/x?y", "[::1]:9000"},
  };
  // A failure prints the URL, which tells the cases apart.
  for (const auto& c : cases) EXPECT_EQ(HostOfURL(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace tarnwick::core
