#include "config/loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "config/codec.h"
#include "config/config_template.h"
#include "config/validator.h"
#include "utils/file_util.h"
#include "utils/logger.h"

namespace tarnwick::config {
namespace {

constexpr const char* kConfigDir = "app_config";
constexpr const char* kConfigFile = "config.toml";
constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0600;

// Creates the directory and writes the template, with the failure texts both callers share.
Status writeTemplate(const std::string& path) {
  if (Status s = utils::MakeDirAll(kConfigDir, kDirMode); !s.ok()) {
    return Wrap("创建配置目录失败", s.error());
  }
  if (Status s = utils::WriteFileTruncating(path, kDefaultConfigTemplate, kFileMode); !s.ok()) {
    return Wrap("写入默认配置文件失败", s.error());
  }
  return Ok();
}

}  // namespace

std::string GetConfigPath() { return (std::filesystem::path(kConfigDir) / kConfigFile).string(); }

Result<Config> LoadConfig() { return LoadConfigFile().config; }

ConfigFileLoad LoadConfigFile() {
  const std::string path = GetConfigPath();

  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    utils::PlainLog("未找到配置文件，正在创建默认配置...");
    if (Status written = writeTemplate(path); !written.ok()) return {written.error(), true};
    utils::PlainLog("默认配置文件已创建，请修改后重新运行。");
    return {Error("请更新配置文件"), true};
  }

  Result<std::string> content = utils::ReadFile(path);
  if (!content.ok()) return {content.error(), false};
  const bool replaceable = *content == kDefaultConfigTemplate;
  Result<Config> config = decodeConfig(*content);
  if (!config.ok()) return {Wrap("解析配置文件失败", config.error()), replaceable};
  if (Status valid = ValidateConfig(*config); !valid.ok()) return {valid.error(), replaceable};
  return {std::move(config), replaceable};
}

// Overwrites an existing file with the template.
Result<Config> CreateDefaultConfig() {
  const std::string path = GetConfigPath();
  TW_RETURN_IF_ERROR(writeTemplate(path));
  Result<std::string> content = utils::ReadFile(path);
  if (!content.ok()) return Wrap("读取配置文件失败", content.error());
  Result<Config> config = decodeConfig(*content);
  if (!config.ok()) return Wrap("解析配置文件失败", config.error());
  return config;
}

Status SaveConfig(const Config& config) {
  // Encoding comes before the file is touched, so a value that is not UTF-8 leaves the old file as
  // it was.
  Result<std::string> text = encodeConfig(config);
  if (!text.ok()) return Wrap("序列化配置失败", text.error());
  if (Status s = utils::ReplaceFileAtomically(GetConfigPath(), *text); !s.ok()) {
    return Wrap("写入配置文件失败", s.error());
  }
  return Ok();
}

}  // namespace tarnwick::config
