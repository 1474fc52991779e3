/*
 * Holds the starter configuration as one string literal with static storage, so views of it stay
 * valid for the whole run. The loader writes it out byte for byte and can decode it with the
 * ordinary decoder, so an edit must remain valid TOML, with the top-level keys ahead of
 * [webserver].
 */
#include "config/config_template.h"

namespace tarnwick::config {

// Every rule line holds 43 equals signs; the file ends with a line break.
const std::string_view kDefaultConfigTemplate =
    "# Tarnwick配置文件\n"
    "# 请根据您的实际配置修改以下信息\n"
    "\n"
    "# ===========================================\n"
    "# 腾讯云访问凭证配置\n"
    "# ===========================================\n"
    "# 在腾讯云控制台 > 访问管理 > API密钥管理 中获取\n"
    "SecretId  = \"\"  # 您的腾讯云 Secret ID（必填）\n"
    "SecretKey = \"\"  # 您的腾讯云 Secret Key（必填）\n"
    "\n"
    "# ===========================================\n"
    "# COS 存储桶配置\n"
    "# ===========================================\n"
    "Bucket = \"\"           # 您的 COS 存储桶名称（必填）\n"
    "Region = \"ap-beijing\" # COS 所在区域，如：ap-beijing, ap-shanghai, ap-guangzhou\n"
    "\n"
    "# ===========================================\n"
    "# 文件过滤和访问配置\n"
    "# ===========================================\n"
    "Prefix       = \"\"     # 文件路径前缀，留空表示扫描整个存储桶\n"
    "CustomDomain = \"\"     # 自定义域名，用于文件访问 URL（可选）\n"
    "\n"
    "# ===========================================\n"
    "# Web 服务配置\n"
    "# ===========================================\n"
    "[webserver]\n"
    "address = \"127.0.0.1:8888\"  # Web 服务监听地址，默认为本地 8888 端口\n";

// Copies only the pointer and the length, not the text.
std::string_view DefaultConfigTemplate() { return kDefaultConfigTemplate; }

}  // namespace tarnwick::config
