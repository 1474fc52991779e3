#include "config/validator.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <unordered_map>

#include "config/duration.h"
#include "config/users_file.h"
#include "utils/ascii.h"
#include "utils/control_escape.h"
#include "utils/endpoint_url.h"
#include "utils/host_name.h"
#include "utils/integer_text.h"
#include "utils/ip_range.h"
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

// The port text of a listen address "host:port" or "[v6]:port", white space around the address
// and the port ignored; nullopt when nothing follows the host but its brackets ("8888", "[::1]").
std::optional<std::string_view> listenPort(std::string_view address) {
  address = utils::TrimSpace(address);
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (size_t close = address.rfind(']'); close != std::string_view::npos && close > colon) {
    return std::nullopt;
  }
  return utils::TrimSpace(address.substr(colon + 1));
}

// A listen address needs a port. An empty one would let the system choose a port at random while
// the address announced ends in ":". A port written as a number must lie in 1-65535: the resolver
// would otherwise take a larger one modulo 65536 and listen somewhere else than announced. A
// service name ("http") is left to the resolver. `key` names the setting in the message,
// `example` is an address shown as a model.
Status checkListenAddress(std::string_view address, std::string_view key,
                          std::string_view example) {
  const std::optional<std::string_view> port = listenPort(address);
  if (!port) return Error(fmt::format("配置错误: {} 必须包含端口, 例如 {}", key, example));
  if (port->empty()) return Error(fmt::format("配置错误: {} 端口不能为空, 例如 {}", key, example));
  const char first = port->front();
  if (!(first >= '0' && first <= '9') && first != '+' && first != '-') return Ok();
  const Error range(fmt::format("配置错误: {} 端口应在 1-65535 之间", key));
  if (port->size() > 5) return range;
  if (!utils::ParseInteger<unsigned>(*port,
                                     {.signs = utils::Signs::kNone, .min = 1, .max = 65535})) {
    return range;
  }
  return Ok();
}

// A header name as HTTP writes it: one or more token characters (RFC 9110, 5.6.2).
bool isHttpToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// `text` in double quotes for a message, its control characters escaped.
std::string quoted(std::string_view text) { return "\"" + utils::EscapeControls(text) + "\""; }

// The trusted proxy settings: both or neither. A header trusted from anyone would let every client
// name itself; trusted proxies with no header to read give them nothing to say. The credentials
// headers are refused: their value is a secret, not a user name.
Status checkTrustedProxy(const AccessConfig& access) {
  const bool header = !access.TrustedProxyHeader.empty();
  const bool proxies = !access.TrustedProxies.empty();
  if (header && !proxies) {
    return Error("配置错误: access.trusted_proxy_header 需要同时设置 access.trusted_proxies");
  }
  if (proxies && !header) {
    return Error("配置错误: access.trusted_proxies 需要同时设置 access.trusted_proxy_header");
  }
  if (!header) return Ok();
  if (!isHttpToken(access.TrustedProxyHeader)) {
    return Error(fmt::format("配置错误: access.trusted_proxy_header {} 不是有效的 HTTP 头名称",
                             quoted(access.TrustedProxyHeader)));
  }
  for (std::string_view refused : {"Authorization", "Proxy-Authorization"}) {
    if (utils::EqualsIgnoringAsciiCase(access.TrustedProxyHeader, refused)) {
      return Error(fmt::format("配置错误: access.trusted_proxy_header 不能是 {}", refused));
    }
  }
  for (const std::string& range : access.TrustedProxies) {
    if (auto parsed = utils::IpRange::Parse(range); !parsed.ok()) {
      return Error(fmt::format("配置错误: access.trusted_proxies 的条目 {} {}", quoted(range),
                               parsed.error().message()));
    }
  }
  return Ok();
}

// The rules' own form, before the users file is read: a folder path, at least one user, each
// path once. A path with an empty folder name ("//") names no folder of the tree, which drops
// empty names, so its rule would guard nothing.
Status checkRuleForms(const std::vector<AccessRule>& rules) {
  std::unordered_map<std::string_view, size_t> rule_of;  // path -> rule number
  for (size_t i = 0; i < rules.size(); ++i) {
    const AccessRule& rule = rules[i];
    const size_t number = i + 1;
    if (!rule.Path.starts_with('/') || !rule.Path.ends_with('/')) {
      return Error(
          fmt::format("配置错误: access.rule 第 {} 条的路径 {} 应以 \"/\" 开头并以 \"/\" 结尾",
                      number, quoted(rule.Path)));
    }
    if (rule.Path.find("//") != std::string::npos) {
      return Error(fmt::format("配置错误: access.rule 第 {} 条的路径 {} 含有空的文件夹名", number,
                               quoted(rule.Path)));
    }
    if (auto [it, added] = rule_of.emplace(rule.Path, number); !added) {
      return Error(fmt::format("配置错误: access.rule 第 {} 条的路径 {} 与第 {} 条重复", number,
                               quoted(rule.Path), it->second));
    }
    if (rule.Users.empty()) {
      return Error(fmt::format("配置错误: access.rule 第 {} 条（{}）没有列出用户", number,
                               quoted(rule.Path)));
    }
  }
  return Ok();
}

// [access]: the settings first, then the users file (read relative to the working directory, as
// the configuration file is) and every user the rules name. An unknown name is most likely a typo,
// and a rule that no one can meet would lock its folder away unnoticed.
Status checkAccess(const AccessConfig& access) {
  if (access.UsersFile.empty()) return Error("配置错误: access.users_file 不能为空");
  TW_RETURN_IF_ERROR(checkTrustedProxy(access));
  TW_RETURN_IF_ERROR(checkRuleForms(access.Rules));
  Result<std::vector<UserHash>> users = ReadUsersFile(access.UsersFile);
  if (!users.ok()) return Error("配置错误: access.users_file: " + users.error().message());
  std::set<std::string_view> names;
  for (const UserHash& user : *users) names.insert(user.Name);
  // Names a trusted proxy sends need not be in the users file: with a proxy, a rule may name
  // anyone.
  for (size_t i = 0; access.TrustedProxyHeader.empty() && i < access.Rules.size(); ++i) {
    for (const std::string& user : access.Rules[i].Users) {
      if (!names.contains(user)) {
        return Error(fmt::format("配置错误: access.rule 第 {} 条（{}）的用户 {} 不在用户文件中",
                                 i + 1, quoted(access.Rules[i].Path), quoted(user)));
      }
    }
  }
  return Ok();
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
  if (utils::IsBlank(config.WebServer.Address)) config.WebServer.Address = kDefaultAddress;
  TW_RETURN_IF_ERROR(
      checkListenAddress(config.WebServer.Address, "webserver.address", "127.0.0.1:8888"));
  if (!config.WebServer.AdminAddress.empty()) {
    TW_RETURN_IF_ERROR(checkListenAddress(config.WebServer.AdminAddress, "webserver.admin_address",
                                          "127.0.0.1:9100"));
    if (utils::TrimSpace(config.WebServer.AdminAddress) ==
        utils::TrimSpace(config.WebServer.Address)) {
      return Error("配置错误: webserver.admin_address 不能与 webserver.address 相同");
    }
  }
  if (config.WebServer.AllowedHosts) {
    for (const std::string& host : *config.WebServer.AllowedHosts) {
      if (auto parsed = utils::ParseHostName(host); !parsed.ok()) {
        return Error(fmt::format("配置错误: webserver.allowed_hosts 的条目 \"{}\" {}",
                                 utils::EscapeControls(host), parsed.error().message()));
      }
    }
  }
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
  if (config.Access) TW_RETURN_IF_ERROR(checkAccess(*config.Access));
  // The length only: the message never shows the secret.
  if (config.Events && config.Events->Secret.size() < kMinEventsSecretLength) {
    return Error("配置错误: events.secret 长度至少为 32 个字符");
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
