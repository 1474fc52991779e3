// The panel's status values: the COS connection check, masked secrets, the prefix and domain
// texts, and the configuration summary block that the main and configuration menus show.
//
// Thread safety: pure functions except checkCosConnection (network) and ShowConfigSummary
// (console); none keeps state.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

namespace tarnwick::menu {

// "配置不完整" when a credential, the bucket or the region is empty; "连接失败" when no bucket
// lister can be made from the record; "连接异常" when the bucket cannot be listed completely from
// its root within 3 seconds (whatever prefix is configured); otherwise "COS连接正常".
std::string checkCosConnection(const config::Config& cfg);

// "未配置" for "", "***" for 1 to 8 bytes, otherwise the first 4 bytes, "***", the last 4 bytes.
std::string maskSecret(std::string_view secret);

// The prefix, or "未设置 (扫描根目录)" when it is empty.
std::string getPrefixStatus(std::string_view prefix);

// The domain, or "未配置 (使用默认COS域名)" when it is empty.
std::string getDomainStatus(std::string_view domain);

// The six lines of the summary block, each ending in a line feed.
std::string configSummaryText(const config::Config& cfg);
// Prints configSummaryText.
void ShowConfigSummary(const config::Config& cfg);

}  // namespace tarnwick::menu
