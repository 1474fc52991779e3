// The commented template written to app_config/config.toml on first use.
//
// The text is 27 UTF-8 lines, each ended by a line break. It decodes to empty credentials, bucket,
// prefix and custom domain, the region "ap-beijing" and the address "127.0.0.1:8888", so it does
// not validate until the user fills it in. The entry point compares a file's content with it to
// tell an untouched template from an edited file.
#pragma once

#include <string_view>

namespace tarnwick::config {

extern const std::string_view kDefaultConfigTemplate;

// The same text as kDefaultConfigTemplate.
std::string_view DefaultConfigTemplate();

}  // namespace tarnwick::config
