#include "utils/endpoint_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::utils {
namespace {

TEST(EndpointURLTest, AcceptsSchemeHostAndPort) {
  const struct {
    const char* text;
    const char* base;
    const char* authority;
  } cases[] = {
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000", "127.0.0.1:9000"},
      {"https://cos.ap-guangzhou.myqcloud.com/", "https://cos.ap-guangzhou.myqcloud.com",
       "cos.ap-guangzhou.myqcloud.com"},
      {"HTTPS://Bucket-125.cos.ap-x.myqcloud.com//", "https://Bucket-125.cos.ap-x.myqcloud.com",
       "Bucket-125.cos.ap-x.myqcloud.com"},
      {"http://[::1]:65535", "http://[::1]:65535", "[::1]:65535"},
      {"http://[::ffff:127.0.0.1]", "http://[::ffff:127.0.0.1]", "[::ffff:127.0.0.1]"},
      {"http://my_host:1", "http://my_host:1", "my_host:1"},
  };
  for (const auto& c : cases) {
    auto url = ParseEndpointURL(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().message();
    EXPECT_EQ(url->Base(), c.base) << c.text;
    EXPECT_EQ(url->Authority(), c.authority) << c.text;
  }
}

TEST(EndpointURLTest, RefusesAnythingMore) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"127.0.0.1:9000", "缺少协议 http:// 或 https://"},
      {"user:hunter2@127.0.0.1:9000", "缺少协议 http:// 或 https://"},
      {"ftp://127.0.0.1", "不支持的协议 \"ftp\""},
      {"http://", "缺少主机名"},
      {"http://:9000", "缺少主机名"},
      {"http:///bucket", "\"http:///bucket\" 不是只含协议、主机和端口的地址"},
      {"http://u:hunter2@127.0.0.1:9000", "地址不能包含用户名或密码"},
      {"http://user@host", "地址不能包含用户名或密码"},
      {"http://127.0.0.1:9000/base",
       "\"http://127.0.0.1:9000/base\" 不是只含协议、主机和端口的地址"},
      {"http://h?x=1", "\"http://h?x=1\" 不是只含协议、主机和端口的地址"},
      {"http://h/#f", "\"http://h/#f\" 不是只含协议、主机和端口的地址"},
      {"http://h:0", "端口 \"0\" 无效"},
      {"http://h:99999", "端口 \"99999\" 无效"},
      {"http://h:", "端口 \"\" 无效"},
      {"http://h:8a", "端口 \"8a\" 无效"},
      {"http://my bucket.example.com", "主机名 \"my bucket.example.com\" 无效"},
      {"http://a\x1b[31m.com", "主机名 \"a\\x1b[31m.com\" 无效"},
      {"http://[]:9000", "主机名无效"},
      {"http://[::1", "主机名无效"},
      {"http://[::1]x", "主机名无效"},
      {"http://[1.2.3.4]", "主机名无效"},
  };
  for (const auto& c : cases) {
    auto url = ParseEndpointURL(c.text);
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_EQ(url.error().message(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::utils
