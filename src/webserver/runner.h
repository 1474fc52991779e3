// The foreground web service: logging, the index engine, a first refresh, then the site served by
// the transport. The one place that joins the configuration, the engine, the site and the server.
#pragma once

#include "config/config.h"
#include "utils/error.h"
#include "webserver/server.h"

namespace tarnwick::webserver {

// The server's options from [webserver]: the trimmed address (config::kDefaultAddress when
// blank), the trimmed admin address and allowed_hosts; time-outs and the connection limit are the
// server's defaults.
ServerOptions ConfiguredServerOptions(const config::Config& cfg);

// Initialises logging, creates the engine ("创建索引引擎失败: ..." when it cannot), refreshes once
// under a 120-second deadline (a failure is only a warning; the site then tries again in the
// background until a tree is in service), makes the site (whose start-up error, an unreadable
// users file, ends the run before anything listens), announces the address and serves. Blocks;
// returns the error that ended serving.
Status Run(config::Config& cfg);

}  // namespace tarnwick::webserver
