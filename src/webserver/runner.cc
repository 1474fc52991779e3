#include "webserver/runner.h"

#include <string>
#include <string_view>

#include "core/engine.h"
#include "site/site.h"
#include "utils/console.h"
#include "utils/context.h"
#include "utils/logger.h"
#include "utils/process_limits.h"
#include "utils/trim.h"

namespace tarnwick::webserver {

ServerOptions ConfiguredServerOptions(const config::Config& cfg) {
  ServerOptions options;
  const std::string_view address = utils::TrimSpace(cfg.WebServer.Address);
  options.address = address.empty() ? std::string(config::kDefaultAddress) : std::string(address);
  options.admin_address = std::string(utils::TrimSpace(cfg.WebServer.AdminAddress));
  options.allowed_hosts = cfg.WebServer.AllowedHosts;
  return options;
}

Status Run(config::Config& cfg) {
  if (Status st = utils::InitDefaultLogger(); !st.ok()) {
    utils::Print("❌ 日志初始化失败: {}\n", st.error().message());
  }
  auto engine = core::NewIndexEngine(cfg);
  if (!engine.ok()) return Wrap("创建索引引擎失败", engine.error());

  if (Status st = (*engine)->Refresh(utils::Context::WithTimeout(site::kRefreshTimeout));
      !st.ok()) {
    utils::Print("⚠️ 首次刷新索引失败: {}\n", st.error().message());
  }

  // A failed start-up refresh is tried again in the background (the network or the bucket may not
  // answer yet at boot), while pages answer 503 until a tree is in service.
  site::SiteOptions siteOptions;
  siteOptions.retry_until_tree = true;
  site::Site site(**engine, cfg, siteOptions);
  // Declared after the site, so it is gone (and has stopped the site) before the site goes.
  Server server(site, ConfiguredServerOptions(cfg));
  // A site that could not read its access settings would refuse every visitor: not started.
  if (!site.StartupError().ok()) return site.StartupError().error();
  utils::RaiseOpenFileLimit();
  // Ready is said only once the address is ours: the daemon control and scripts wait for the line.
  TW_RETURN_IF_ERROR(server.Listen());
  utils::Print("🌐 Web 索引服务已准备就绪: {}\n", server.DisplayURL());
  utils::Print("按 Ctrl+C 退出服务。\n");
  return server.Serve();
}

}  // namespace tarnwick::webserver
