/*
 * Runs the configuration checks on records made by editing a valid one and compares the exact
 * error text, so rewording a message breaks cases here. The large table fixes both the limits and
 * the order of the rules: where a case breaks two rules, the wanted message belongs to the one
 * checked first. Two smaller tests look at what validation does to the record itself, which it can
 * change in place. The last two call the region and domain checks directly and expect a plain yes
 * or no.
 */
#include "config/validator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config_test_util.h"

namespace tarnwick::config {
namespace {

// The message of ValidateConfig's error, or "" when the record passes.
std::string Validate(Config& c) {
  // The record is passed by non-const reference so that a caller can look afterwards at what
  // validation wrote into it.
  Status s = ValidateConfig(c);
  return s.ok() ? "" : s.error().message();
}

// The order the cases pin down is: the four required fields for emptiness, then lengths, Region,
// CustomDomain, Endpoint, the listen address and the optional settings. Only the first broken rule
// is reported, so moving a check changes the message of a record with several faults.
TEST(ValidateConfigTest, RulesInOrderWithBoundaries) {
  const std::string kSecretIdEmpty = "配置错误: SecretId 不能为空";
  // Lengths are counted in bytes, with 10 as the minimum. Three Chinese characters take 9 bytes in
  // UTF-8 and fail, while four take 12 and pass.
  const std::string kSecretIdLength = "配置错误: SecretId 长度无效";
  const std::string kSecretKeyLength = "配置错误: SecretKey 长度无效";
  // Both ends are allowed: 3 and 63 bytes pass, 2 and 64 fail.
  const std::string kBucketLength = "配置错误: Bucket 名称长度应在3-63字符之间";
  const std::string kRegion = "配置错误: Region 格式无效，应为 'ap-城市' 格式";
  const std::string kDomain = "配置错误: CustomDomain 格式无效";
  // Slashes at the end are tolerated, even two of them, and the scheme may be in upper case. A
  // real path such as "/base", a query, a fragment or user information is refused, as are port 0
  // and port 65536.
  const std::string kEndpoint = "配置错误: Endpoint 格式无效";
  // Used when there is no port separator at all. The colons inside "[::1]" belong to the IPv6
  // address, so that value gets this message and not the one for an empty port.
  const std::string kPort = "配置错误: webserver.address 必须包含端口, 例如 127.0.0.1:8888";
  // Also the answer for a port that is neither a number nor a service name: ":-80" and ":80a" land
  // here, while "localhost:http" passes.
  const std::string kPortRange = "配置错误: webserver.address 端口应在 1-65535 之间";
  const std::string kPortEmpty = "配置错误: webserver.address 端口不能为空, 例如 127.0.0.1:8888";
  // Only the start of the message; each case adds the quoted entry and the reason. Control
  // characters are escaped in the quote, so the byte 0x1b shows up as the four characters \x1b.
  const std::string kHosts = "配置错误: webserver.allowed_hosts 的条目 ";
  // For values that parse but are too short: "9s" and "0s" get this message, and "10s" is the
  // shortest that passes.
  const std::string kInterval = "配置错误: index.refresh_interval 不能短于 10 秒";
  // For values that don't parse: a number without a unit, a blank inside, a minus sign or an
  // upper-case unit. "-5m" is therefore a format error and not a too short interval.
  const std::string kIntervalFormat = "配置错误: index.refresh_interval 格式无效";
  // Both limits are included and units add up: "7d" is 604800 seconds and passes, "7d1s" is 604801
  // and fails.
  const std::string kExpiry = "配置错误: links.presign_expiry 应在 1 秒到 7 天之间";
  const std::string kExpiryFormat = "配置错误: links.presign_expiry 格式无效";
  const struct {
    const char* name;
    // Gets a fresh valid record and breaks or varies it; the field values it leaves alone must
    // stay valid, or another rule would answer first.
    std::function<void(Config&)> edit;
    std::string want;
  } cases[] = {
      {"valid", [](Config&) {}, ""},
      {"all empty", [](Config& c) { c = Config(); }, kSecretIdEmpty},
      {"SecretId empty before SecretKey empty",
       [](Config& c) { c.SecretId.clear(), c.SecretKey.clear(); }, kSecretIdEmpty},
      {"SecretKey empty", [](Config& c) { c.SecretKey.clear(); }, "配置错误: SecretKey 不能为空"},
      {"Bucket empty", [](Config& c) { c.Bucket.clear(); }, "配置错误: Bucket 不能为空"},
      {"Region empty", [](Config& c) { c.Region.clear(); }, "配置错误: Region 不能为空"},
      {"emptiness before length", [](Config& c) { c.SecretId = "short", c.Region.clear(); },
       "配置错误: Region 不能为空"},
      {"SecretId 9 bytes", [](Config& c) { c.SecretId = "123456789"; }, kSecretIdLength},
      {"SecretId 10 bytes", [](Config& c) { c.SecretId = "1234567890"; }, ""},
      {"SecretId 3 characters, 9 bytes", [](Config& c) { c.SecretId = "密钥号"; }, kSecretIdLength},
      {"SecretId 4 characters, 12 bytes", [](Config& c) { c.SecretId = "密钥编号"; }, ""},
      {"SecretId length before SecretKey length",
       [](Config& c) { c.SecretId = "short", c.SecretKey = "short"; }, kSecretIdLength},
      {"SecretKey 9 bytes", [](Config& c) { c.SecretKey = "123456789"; }, kSecretKeyLength},
      {"SecretKey 10 bytes", [](Config& c) { c.SecretKey = "1234567890"; }, ""},
      {"Bucket 2 bytes", [](Config& c) { c.Bucket = "ab"; }, kBucketLength},
      {"Bucket 3 bytes", [](Config& c) { c.Bucket = "abc"; }, ""},
      {"Bucket 63 bytes", [](Config& c) { c.Bucket = std::string(63, 'b'); }, ""},
      {"Bucket 64 bytes", [](Config& c) { c.Bucket = std::string(64, 'b'); }, kBucketLength},
      {"Region ap-", [](Config& c) { c.Region = "ap-"; }, ""},
      {"Region na-ashburn", [](Config& c) { c.Region = "na-ashburn"; }, ""},
      {"Region eu-frankfurt", [](Config& c) { c.Region = "eu-frankfurt"; }, ""},
      {"Region AP-beijing", [](Config& c) { c.Region = "AP-beijing"; }, kRegion},
      {"Region cn-north", [](Config& c) { c.Region = "cn-north"; }, kRegion},
      {"Region ap", [](Config& c) { c.Region = "ap"; }, kRegion},
      {"Bucket length before Region", [](Config& c) { c.Bucket = "ab", c.Region = "cn-north"; },
       kBucketLength},
      {"CustomDomain valid", [](Config& c) { c.CustomDomain = "cdn.example.com"; }, ""},
      {"CustomDomain upper case", [](Config& c) { c.CustomDomain = "CDN.example.com"; }, kDomain},
      {"Region before CustomDomain", [](Config& c) { c.Region = "ap", c.CustomDomain = "x"; },
       kRegion},
      {"Endpoint http with port", [](Config& c) { c.Endpoint = "http://127.0.0.1:9000"; }, ""},
      {"Endpoint https with path",
       [](Config& c) { c.Endpoint = "https://cos.internal.example.com/"; }, ""},
      {"Endpoint IPv6", [](Config& c) { c.Endpoint = "http://[::1]:9000"; }, ""},
      {"Endpoint without scheme", [](Config& c) { c.Endpoint = "127.0.0.1:9000"; }, kEndpoint},
      {"Endpoint other scheme", [](Config& c) { c.Endpoint = "ftp://example.com"; }, kEndpoint},
      {"Endpoint scheme only", [](Config& c) { c.Endpoint = "https://"; }, kEndpoint},
      {"Endpoint port only", [](Config& c) { c.Endpoint = "http://:9000"; }, kEndpoint},
      {"Endpoint path only", [](Config& c) { c.Endpoint = "http:///bucket"; }, kEndpoint},
      {"Endpoint empty IPv6", [](Config& c) { c.Endpoint = "http://[]:9000"; }, kEndpoint},
      // Exactly what the COS client can bind to: scheme, host and port, nothing more.
      {"Endpoint upper-case scheme", [](Config& c) { c.Endpoint = "HTTPS://cos.example.com//"; },
       ""},
      {"Endpoint user", [](Config& c) { c.Endpoint = "http://user@127.0.0.1:9000"; }, kEndpoint},
      {"Endpoint password", [](Config& c) { c.Endpoint = "http://:pw@127.0.0.1:9000"; }, kEndpoint},
      {"Endpoint path", [](Config& c) { c.Endpoint = "http://127.0.0.1:9000/base"; }, kEndpoint},
      {"Endpoint query", [](Config& c) { c.Endpoint = "http://127.0.0.1:9000?x=1"; }, kEndpoint},
      {"Endpoint fragment", [](Config& c) { c.Endpoint = "http://127.0.0.1:9000/#f"; }, kEndpoint},
      {"Endpoint port 0", [](Config& c) { c.Endpoint = "http://127.0.0.1:0"; }, kEndpoint},
      {"Endpoint port 65536", [](Config& c) { c.Endpoint = "http://127.0.0.1:65536"; }, kEndpoint},
      {"Endpoint blank in host", [](Config& c) { c.Endpoint = "http://cos example.com"; },
       kEndpoint},
      {"CustomDomain before Endpoint", [](Config& c) { c.CustomDomain = "x", c.Endpoint = "x"; },
       kDomain},
      {"Endpoint before address", [](Config& c) { c.Endpoint = "x", c.WebServer.Address = "8888"; },
       kEndpoint},
      {"address without port", [](Config& c) { c.WebServer.Address = "8888"; }, kPort},
      {"address port only", [](Config& c) { c.WebServer.Address = ":8888"; }, ""},
      {"address empty", [](Config& c) { c.WebServer.Address.clear(); }, ""},
      {"address blank", [](Config& c) { c.WebServer.Address = " \t\r\n"; }, ""},
      // A numeric port outside 1-65535 would be taken modulo 65536 by the resolver.
      {"address port 1", [](Config& c) { c.WebServer.Address = "127.0.0.1:1"; }, ""},
      {"address port 65535", [](Config& c) { c.WebServer.Address = "[::1]:65535"; }, ""},
      {"address port 65536", [](Config& c) { c.WebServer.Address = "127.0.0.1:65536"; },
       kPortRange},
      {"address port 99999", [](Config& c) { c.WebServer.Address = " 127.0.0.1:99999 "; },
       kPortRange},
      {"address port 0", [](Config& c) { c.WebServer.Address = ":0"; }, kPortRange},
      {"address port negative", [](Config& c) { c.WebServer.Address = ":-80"; }, kPortRange},
      {"address port with letters", [](Config& c) { c.WebServer.Address = ":80a"; }, kPortRange},
      {"address service name", [](Config& c) { c.WebServer.Address = "localhost:http"; }, ""},
      // An empty port would listen on a port the system picks while announcing none.
      {"address port empty", [](Config& c) { c.WebServer.Address = "127.0.0.1:"; }, kPortEmpty},
      {"address port blank", [](Config& c) { c.WebServer.Address = " 127.0.0.1: "; }, kPortEmpty},
      {"address colon only", [](Config& c) { c.WebServer.Address = ":"; }, kPortEmpty},
      {"address IPv6 port empty", [](Config& c) { c.WebServer.Address = "[::1]:"; }, kPortEmpty},
      {"address IPv6 without port", [](Config& c) { c.WebServer.Address = "[::1]"; }, kPort},
      {"admin address", [](Config& c) { c.WebServer.AdminAddress = "127.0.0.1:9100"; }, ""},
      {"admin address port 70000", [](Config& c) { c.WebServer.AdminAddress = "[::1]:70000"; },
       "配置错误: webserver.admin_address 端口应在 1-65535 之间"},
      {"admin address without port", [](Config& c) { c.WebServer.AdminAddress = "9100"; },
       "配置错误: webserver.admin_address 必须包含端口, 例如 127.0.0.1:9100"},
      {"admin address port empty", [](Config& c) { c.WebServer.AdminAddress = "127.0.0.1:"; },
       "配置错误: webserver.admin_address 端口不能为空, 例如 127.0.0.1:9100"},
      {"admin address same as address",
       [](Config& c) { c.WebServer.AdminAddress = " 127.0.0.1:8888"; },
       "配置错误: webserver.admin_address 不能与 webserver.address 相同"},
      {"allowed hosts absent", [](Config& c) { c.WebServer.AllowedHosts.reset(); }, ""},
      {"allowed hosts empty list", [](Config& c) { c.WebServer.AllowedHosts.emplace(); }, ""},
      {"allowed hosts names and ports",
       [](Config& c) {
         // Ports are optional, a final dot and mixed case are accepted, and an IPv6 address needs
         // its brackets once it is listed. The underscore in "a_b" is fine here, although the
         // CustomDomain check refuses one.
         c.WebServer.AllowedHosts = {{"files.example.com", "NAS.local.:8888", "[::1]:80", "a_b"}};
       },
       ""},
      {"allowed host empty",
       [](Config& c) {
         // The valid entry in front shows that checking goes on past the first one, and the
         // message quotes the entry at fault, here an empty string.
         c.WebServer.AllowedHosts = {{"ok.example", ""}};
       },
       kHosts + "\"\" 不能为空"},
      {"allowed host with scheme",
       [](Config& c) { c.WebServer.AllowedHosts = {{"http://files.example.com"}}; },
       kHosts + "\"http://files.example.com\" 不能包含协议（如 http://）"},
      {"allowed host with path",
       [](Config& c) { c.WebServer.AllowedHosts = {{"files.example.com/index"}}; },
       kHosts + "\"files.example.com/index\" 不能包含路径"},
      {"allowed host with space",
       [](Config& c) { c.WebServer.AllowedHosts = {{"files example.com"}}; },
       kHosts + "\"files example.com\" 不能包含空白"},
      {"allowed host port empty",
       [](Config& c) { c.WebServer.AllowedHosts = {{"files.example.com:"}}; },
       kHosts + "\"files.example.com:\" 端口应在 1-65535 之间"},
      {"allowed host port 65536", [](Config& c) { c.WebServer.AllowedHosts = {{"h:65536"}}; },
       kHosts + "\"h:65536\" 端口应在 1-65535 之间"},
      {"allowed host port letters", [](Config& c) { c.WebServer.AllowedHosts = {{"h:http"}}; },
       kHosts + "\"h:http\" 端口应在 1-65535 之间"},
      {"allowed host IPv6 without brackets",
       [](Config& c) { c.WebServer.AllowedHosts = {{"::1"}}; }, kHosts + "\"::1\" 格式无效"},
      {"allowed host empty label", [](Config& c) { c.WebServer.AllowedHosts = {{"a..b"}}; },
       kHosts + "\"a..b\" 格式无效"},
      {"allowed host control character escaped",
       [](Config& c) { c.WebServer.AllowedHosts = {{"a\x1b[31m"}}; },
       kHosts + "\"a\\x1b[31m\" 格式无效"},
      {"refresh interval 10s", [](Config& c) { c.Index.RefreshInterval = "10s"; }, ""},
      {"refresh interval 1h30m", [](Config& c) { c.Index.RefreshInterval = "1h30m"; }, ""},
      {"refresh interval 9s", [](Config& c) { c.Index.RefreshInterval = "9s"; }, kInterval},
      {"refresh interval 0s", [](Config& c) { c.Index.RefreshInterval = "0s"; }, kInterval},
      {"refresh interval without unit", [](Config& c) { c.Index.RefreshInterval = "90"; },
       kIntervalFormat},
      {"refresh interval blank inside", [](Config& c) { c.Index.RefreshInterval = "15 m"; },
       kIntervalFormat},
      {"refresh interval negative", [](Config& c) { c.Index.RefreshInterval = "-5m"; },
       kIntervalFormat},
      {"refresh interval unit case", [](Config& c) { c.Index.RefreshInterval = "6H"; },
       kIntervalFormat},
      {"presign 1s", [](Config& c) { c.Links.PresignExpiry = "1s"; }, ""},
      {"presign 7d", [](Config& c) { c.Links.PresignExpiry = "7d"; }, ""},
      {"presign 0s", [](Config& c) { c.Links.PresignExpiry = "0s"; }, kExpiry},
      {"presign 7d1s", [](Config& c) { c.Links.PresignExpiry = "7d1s"; }, kExpiry},
      {"presign text", [](Config& c) { c.Links.PresignExpiry = "one hour"; }, kExpiryFormat},
      {"address before optional settings",
       [](Config& c) { c.WebServer.Address = "8888", c.Index.RefreshInterval = "1s"; }, kPort},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because both the edit and the validation can change the record.
    Config config = ValidConfig();
    c.edit(config);
    EXPECT_EQ(Validate(config), c.want) << c.name;
  }
}

TEST(ValidateConfigTest, BlankAddressBecomesDefaultOthersStayAsWritten) {
  const struct {
    const char* address;
    const char* want;
  } cases[] = {
      {"", "127.0.0.1:8888"},
      {"   ", "127.0.0.1:8888"},
      {"\t\n", "127.0.0.1:8888"},
      {" 0.0.0.0:80 ", " 0.0.0.0:80 "},
      {":8888", ":8888"},
      // Full-width blanks typed with a Chinese input method count as blank too.
      {"\u3000\u3000", "127.0.0.1:8888"},
      {" \u3000\u00a0", "127.0.0.1:8888"},
  };
  for (const auto& c : cases) {
    Config config = ValidConfig();
    config.WebServer.Address = c.address;
    // Validation has to run before the comparison below, since it is what fills in the default.
    ASSERT_EQ(Validate(config), "") << "'" << c.address << "'";
    EXPECT_EQ(config.WebServer.Address, c.want) << "'" << c.address << "'";
  }
}

// The record used here passes validation. Its padded SecretId and Prefix are accepted and must
// come out with their blanks.
TEST(ValidateConfigTest, FailingRecordKeepsOtherFields) {
  Config config = ValidConfig();
  config.SecretId = " AKID padded ";
  config.Prefix = " docs/ ";
  // Copied after the edits and before validation, so the comparison of whole records would reveal
  // a change to any compared field.
  Config want = config;
  EXPECT_EQ(Validate(config), "");
  EXPECT_EQ(config, want);  // nothing trimmed or folded
}

// Only the start of the text counts: "ap-", "na-" or "eu-" in lower case, with the hyphen. Nothing
// has to follow it, so "ap-" alone is valid, while a leading blank makes the value invalid.
TEST(IsValidRegionTest, PrefixAndLength) {
  const struct {
    const char* region;
    bool want;
  } cases[] = {
      {"ap-beijing", true},   {"ap-", true},        {"na-", true},
      {"eu-x", true},         {"ap", false},        {"", false},
      {"AP-beijing", false},  {"cn-north", false},  {"ap_beijing", false},
      {" ap-beijing", false}, {"apbeijing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidRegion(c.region), c.want) << c.region;
}

TEST(IsValidDomainTest, EdgeCases) {
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and a last label of 61 give 189 + 3 + 61 = 253. The case with
  // one more "b" has a last label of 62, still within the 63 used for the others, so only the
  // total length can refuse it.
  const std::string max253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // Guards the sum above: with another size the two boundary cases at the end of the table would
  // no longer test the limit.
  ASSERT_EQ(max253.size(), 253u);
  const struct {
    std::string domain;
    bool want;
  } cases[] = {
      {"cdn.example.com", true},
      {"files-1.example.com", true},
      {"a.bc", true},
      {"a.b", false},  // 3 bytes
      {"CDN.example.com", false},
      {"cdn.example.com:8080", false},
      {"cdn.example.com/files", false},
      {"https://cdn.example.com/", true},
      {"http://cdn.example.com", true},
      {"http://https://cdn.example.com", true},   // one of each scheme is removed
      {"https://http://cdn.example.com", false},  // http:// is removed only in front
      {"https://a.b", true},                      // length counts before removal
      {"cdn.example.com//", false},               // one trailing slash only
      {"cdnexample", false},
      {"https://cdnexample/", false},
      {"http://", false},
      {"cdn_x.example.com", false},
      {"例子.example.com", false},
      {" cdn.example.com", false},
      {max253, true},
      {max253 + "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidDomain(c.domain), c.want) << c.domain;
}

}  // namespace
}  // namespace tarnwick::config
