// Entry point: chooses a run mode from the first argument.
//
// The exit status tells scripts the outcome: 0 on success, 1 when the mode printed a failure, 2 for
// a usage error (an unknown argument or sub-command). No signal handlers: Ctrl+C or a termination
// signal ends any mode at once.

#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon_command.h"
#include "cli/outcome.h"
#include "cli/server_command.h"
#include "config/loader.h"
#include "menu/main_menu.h"
#include "utils/console.h"
#include "utils/logger.h"
#include "utils/memory.h"
#include "utils/self.h"
#include "webserver/runner.h"

namespace tarnwick {
namespace {

constexpr std::string_view kBanner = "Tarnwick v1.0.0";

void showHelp() {
  utils::Print(
      "{}\n"
      "\n"
      "用法:\n"
      "  ./tarnwick                 打开管理面板（默认）\n"
      "  ./tarnwick --daemon CMD   管理后台 Web 服务 (start|stop|restart|status)\n"
      "  ./tarnwick --server CMD   管理系统守护 (start|stop|restart|status|install|uninstall)\n"
      "  ./tarnwick --run          兼容模式，直接启动 Web 服务\n"
      "  ./tarnwick --manage       打开管理面板\n"
      "  ./tarnwick --help         显示帮助信息\n"
      "  ./tarnwick --version      显示版本信息\n"
      "\n"
      "功能说明:\n"
      "  该工具扫描腾讯云 COS 存储桶中的文件，并通过内置 Web 服务展示目录索引\n"
      "  不再上传静态 HTML 文件，直接访问 http://localhost:8888（默认）浏览\n"
      "\n"
      "管理面板:\n"
      "  • 直接运行 ./tarnwick 或使用 --manage : 打开可视化管理界面，可查看状态、管理配置等\n"
      "\n"
      "配置文件:\n"
      "  配置文件位置: app_config/config.toml\n"
      "  首次运行会自动创建默认配置文件\n"
      "  请根据实际情况修改配置文件中的参数\n"
      "\n"
      "必要配置项:\n"
      "  • SecretId  - 腾讯云访问密钥 ID\n"
      "  • SecretKey - 腾讯云访问密钥 Key\n"
      "  • Bucket    - COS 存储桶名称\n"
      "  • Region     - COS 所在区域\n"
      "\n"
      "定时任务配置:\n"
      "  • webserver.address - Web 服务监听地址，默认 127.0.0.1:8888\n",
      kBanner);
}

// Serves until serving fails; a server only ends by itself on a failure.
int serve(config::Config& cfg) {
  Status served = webserver::Run(cfg);
  if (served) return cli::kExitSuccess;
  utils::Print("❌ Web 服务异常退出: {}\n", served.error().message());
  return cli::kExitFailure;
}

int runDirectMode() {
  // Only the processes that hold a tree keep freed memory for the next refresh.
  utils::RetainFreedMemory();
  // Only a missing file, or one that still holds the untouched template, is (re)written; a file
  // that exists but cannot be read is left alone.
  config::ConfigFileLoad loaded = config::LoadConfigFile();
  Result<config::Config>& cfg = loaded.config;
  if (!cfg) {
    utils::Print("❌ 配置加载失败: {}\n", cfg.error().message());
    if (!loaded.replaceable) return cli::kExitFailure;
    auto created = config::CreateDefaultConfig();
    if (!created) {
      utils::Print("❌ 创建默认配置失败: {}\n", created.error().message());
      return cli::kExitFailure;
    }
    utils::Print("✅ 默认配置文件已创建: app_config/config.toml\n请修改配置文件后重新运行\n");
    return cli::kExitFailure;
  }
  utils::Print("✅ 配置加载成功\n");
  return serve(*cfg);
}

int runDaemonWorker() {
  utils::RetainFreedMemory();
  auto cfg = config::LoadConfig();
  if (!cfg) {
    utils::Print("❌ 配置加载失败: {}\n", cfg.error().message());
    return cli::kExitFailure;
  }
  return serve(*cfg);
}

// Fails only when the panel cannot open; what the user does in it is reported on the screen.
int runManageMode() {
  Status logging = utils::InitDefaultLogger();
  if (!logging) {
    utils::Print("❌ 日志初始化失败: {}\n", logging.error().message());
  } else {
    utils::PanelLog("启动管理面板");
  }
  auto cfg = config::LoadConfig();
  if (!cfg) {
    utils::Print("❌ 配置加载失败: {}\n", cfg.error().message());
    return cli::kExitFailure;
  }
  menu::NewMainMenu(*cfg).Show();
  return cli::kExitSuccess;
}

int showVersion() {
  utils::Print("{}\n", kBanner);
  return cli::kExitSuccess;
}

int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) return runManageMode();
  const std::string& first = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (first == "--manage") return runManageMode();
  if (first == "--run") return runDirectMode();
  if (first == "--daemon-run") return runDaemonWorker();
  if (first == "--daemon") return cli::runDaemonCommand(rest);
  if (first == "--server") return cli::runServerCommand(rest);
  if (first == "-h" || first == "--help") {
    showHelp();
    return cli::kExitSuccess;
  }
  if (first == "-v" || first == "--version") return showVersion();
  utils::Print("未知参数: {}\n", first);
  showHelp();
  return cli::kExitUsage;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  tarnwick::utils::RecordInvocation(argc > 0 ? argv[0] : nullptr);
  return tarnwick::dispatch(std::vector<std::string>(argv + 1, argv + argc));
}
