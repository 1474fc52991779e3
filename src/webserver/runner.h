// The foreground web service: logging, the index engine, a first refresh, then serving.
#pragma once

#include "config/config.h"
#include "utils/error.h"

namespace tarnwick::webserver {

// Initialises logging, creates the engine ("创建索引引擎失败: ..." when it cannot), refreshes once
// under a 120-second deadline (a failure is only a warning; the server then tries again in the
// background until a tree is in service), announces the address and serves. Blocks; returns the
// error that ended serving.
Status Run(config::Config& cfg);

}  // namespace tarnwick::webserver
