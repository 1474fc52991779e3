// Loading, creating and saving app_config/config.toml (relative to the working directory).
//
// The directory is created with 0755 and the file with 0600, both less the umask; writing an
// existing file keeps its permission bits. Failures are error values; no record comes with them.
#pragma once

#include <string>

#include "config/config.h"
#include "utils/error.h"

namespace tarnwick::config {

// "app_config/config.toml".
std::string GetConfigPath();

// Reads, decodes and validates the file. When the file does not exist, writes the default
// template instead, logs two plain-logger lines and fails with "请更新配置文件" so that the
// caller stops and lets the user edit the file. A read error comes back unwrapped (it names the
// path and the system's reason); a decoding error as "解析配置文件失败: ..."; a broken rule with
// its own message.
Result<Config> LoadConfig();

// What LoadConfig made of the file, with what its one read saw: whether the file may be replaced
// by the default template without losing an edit (it was missing, or holds the template
// unchanged; not when it could not be read).
struct ConfigFileLoad {
  Result<Config> config;
  bool replaceable = false;
};
// LoadConfig, telling also whether the file is replaceable.
ConfigFileLoad LoadConfigFile();

// Writes the default template (replacing any file) and returns the record decoded from it, not
// validated. Logs nothing.
Result<Config> CreateDefaultConfig();

// Writes `config` in the canonical layout (no comments), not validated. The file is replaced as a
// whole: a failure ("写入配置文件失败: ...") leaves the old file untouched. The directory is not
// created here.
Status SaveConfig(const Config& config);

}  // namespace tarnwick::config
