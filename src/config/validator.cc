/*
 * Decides whether a decoded configuration can be used, and fills in the one default it supplies
 * itself. The rules run in sequence over one mutable record and the first failure returns, so
 * later checks may rely on earlier ones. Listen addresses pass through a helper that cuts out the
 * port text and another that judges it. Region, domain and endpoint rules are separate predicates
 * that look only at their argument.
 */
#include "config/validator.h"

#include "config/duration.h"
#include "utils/endpoint_url.h"
#include "utils/trim.h"

namespace tarnwick::config {
namespace {

// Shortens the caller's view in place on a match and leaves it alone otherwise, so a caller may
// ignore the result when the prefix is optional.
bool removePrefix(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The port of a listen address "host:port" or "[v6]:port", white space around it ignored; "" when
// the address has no port text.
std::string_view listenPort(std::string_view address) {
  address = utils::TrimSpace(address);
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return {};
  // A last colon inside the brackets belongs to the IPv6 host: "[::1]" has its last colon at 2 and
  // "]" at 4, so no port, while "[::1]:80" has them at 5 and 4 and yields "80".
  if (size_t close = address.rfind(']'); close != std::string_view::npos && close > colon)
    return {};
  return utils::TrimSpace(address.substr(colon + 1));
}

// A port written as a number must lie in 1-65535: the resolver would otherwise take a larger one
// modulo 65536 and listen somewhere else than announced. An empty port (the system chooses) and a
// service name ("http") are left to the resolver.
bool validListenPort(std::string_view address) {
  std::string_view port = listenPort(address);
  if (port.empty()) return true;
  const char first = port.front();
  // The first character picks the case: a digit or sign means a number, so "+80" comes this far
  // and then fails in the digit loop.
  if (!(first >= '0' && first <= '9') && first != '+' && first != '-') return true;
  // Five digits keep the sum at 99999 or less, so it cannot overflow; "65536" passes here and
  // fails the range test below. Leading zeros count, so "000080" is refused.
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

Status ValidateConfig(Config& config) {
  if (config.SecretId.empty()) return Error("配置错误: SecretId 不能为空");
  if (config.SecretKey.empty()) return Error("配置错误: SecretKey 不能为空");
  if (config.Bucket.empty()) return Error("配置错误: Bucket 不能为空");
  if (config.Region.empty()) return Error("配置错误: Region 不能为空");
  if (config.SecretId.size() < 10) return Error("配置错误: SecretId 长度无效");
  if (config.SecretKey.size() < 10) return Error("配置错误: SecretKey 长度无效");
  if (config.Bucket.size() < 3 || config.Bucket.size() > 63) {
    return Error("配置错误: Bucket 名称长度应在3-63字符之间");
  }
  if (!IsValidRegion(config.Region)) return Error("配置错误: Region 格式无效，应为 'ap-城市' 格式");
  if (!config.CustomDomain.empty() && !IsValidDomain(config.CustomDomain)) {
    return Error("配置错误: CustomDomain 格式无效");
  }
  if (!config.Endpoint.empty() && !IsValidEndpoint(config.Endpoint)) {
    return Error("配置错误: Endpoint 格式无效");
  }
  // Must precede the colon test, which a blank address would fail. The default stays in the record
  // even if a later rule fails.
  if (utils::IsBlank(config.WebServer.Address)) config.WebServer.Address = kDefaultAddress;
  if (config.WebServer.Address.find(':') == std::string::npos) {
    return Error("配置错误: webserver.address 必须包含端口, 例如 127.0.0.1:8888");
  }
  if (!validListenPort(config.WebServer.Address)) {
    return Error("配置错误: webserver.address 端口应在 1-65535 之间");
  }
  if (!config.WebServer.AdminAddress.empty()) {
    if (config.WebServer.AdminAddress.find(':') == std::string::npos) {
      return Error("配置错误: webserver.admin_address 必须包含端口, 例如 127.0.0.1:9100");
    }
    if (!validListenPort(config.WebServer.AdminAddress)) {
      return Error("配置错误: webserver.admin_address 端口应在 1-65535 之间");
    }
    // The main address already has its default here, so an admin address equal to that default is
    // caught too. The comparison is of text, not of resolved addresses.
    if (utils::TrimSpace(config.WebServer.AdminAddress) ==
        utils::TrimSpace(config.WebServer.Address)) {
      return Error("配置错误: webserver.admin_address 不能与 webserver.address 相同");
    }
  }
  // An unset value is skipped, but an explicit 0 is refused.
  if (config.Index.ListConcurrency &&
      (*config.Index.ListConcurrency < 1 || *config.Index.ListConcurrency > kMaxListConcurrency)) {
    return Error("配置错误: index.list_concurrency 应在 1 到 64 之间");
  }
  if (!config.Index.RefreshInterval.empty()) {
    auto interval = ParseDuration(config.Index.RefreshInterval);
    if (!interval) return Error("配置错误: index.refresh_interval 格式无效");
    if (*interval < kMinRefreshInterval) {
      return Error("配置错误: index.refresh_interval 不能短于 10 秒");
    }
  }
  if (!config.Links.PresignExpiry.empty()) {
    auto expiry = ParseDuration(config.Links.PresignExpiry);
    if (!expiry) return Error("配置错误: links.presign_expiry 格式无效");
    if (*expiry < kMinPresignExpiry || *expiry > kMaxPresignExpiry) {
      return Error("配置错误: links.presign_expiry 应在 1 秒到 7 天之间");
    }
  }
  return Ok();
}

bool IsValidRegion(std::string_view region) {
  return region.size() >= 3 &&
         (region.starts_with("ap-") || region.starts_with("na-") || region.starts_with("eu-"));
}

bool IsValidDomain(std::string_view domain) {
  if (domain.size() < 4 || domain.size() > 253) return false;
  removePrefix(domain, "http://");
  removePrefix(domain, "https://");
  if (domain.ends_with('/')) domain.remove_suffix(1);
  if (domain.find('.') == std::string_view::npos) return false;
  for (char c : domain) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsValidEndpoint(std::string_view endpoint) { return utils::ParseEndpointURL(endpoint).ok(); }

}  // namespace tarnwick::config
