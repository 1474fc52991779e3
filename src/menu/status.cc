#include "menu/status.h"

#include <fmt/format.h>

#include <chrono>

#include "core/cos/bucket_lister.h"
#include "utils/console.h"
#include "utils/context.h"
#include "utils/format.h"

namespace tarnwick::menu {

std::string checkCosConnection(const config::Config& cfg) {
  if (cfg.SecretId.empty() || cfg.SecretKey.empty() || cfg.Bucket.empty() || cfg.Region.empty()) {
    return "配置不完整";
  }
  auto lister = core::NewBucketLister(cfg);
  if (!lister) return "连接失败";
  auto ctx = utils::Context::WithTimeout(std::chrono::seconds(3));
  // The whole bucket from its root: the check is about the credentials and the bucket, not about
  // the configured prefix.
  auto listed = (*lister)->ListAllFiles(ctx, "");
  if (!listed) return "连接异常";
  return "COS连接正常";
}

std::string maskSecret(std::string_view secret) {
  if (secret.empty()) return "未配置";
  // Showing four bytes at each end would reveal all of a secret this short. A longer one such as
  // "abcdefghijkl" becomes "abcd***ijkl", which does not tell its length.
  if (secret.size() <= 8) return "***";
  return fmt::format("{}***{}", secret.substr(0, 4), secret.substr(secret.size() - 4));
}

std::string getPrefixStatus(std::string_view prefix) {
  return prefix.empty() ? "未设置 (扫描根目录)" : std::string(prefix);
}

std::string getDomainStatus(std::string_view domain) {
  return domain.empty() ? "未配置 (使用默认COS域名)" : std::string(domain);
}

std::string configSummaryText(const config::Config& cfg) {
  return fmt::format(
      "配置摘要:\n"
      "COS凭证: {} (已配置)\n"
      "存储桶: {} ({})\n"
      "索引目录: {}\n"
      "自定义域名: {}\n"
      "Web 服务: {}\n",
      maskSecret(cfg.SecretId), cfg.Bucket, cfg.Region, getPrefixStatus(cfg.Prefix),
      getDomainStatus(cfg.CustomDomain), utils::FormatWebAddress(cfg.WebServer.Address));
}

void ShowConfigSummary(const config::Config& cfg) { utils::WriteStdout(configSummaryText(cfg)); }

}  // namespace tarnwick::menu
