// The built binary, run as a user runs it, in a fresh working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::ProcessOptions;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

// The whole help text, compared byte for byte both for --help and after the message about an
// unknown argument.
const char* const kHelp =
    "Tarnwick v1.0.0\n"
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
    "  • webserver.address - Web 服务监听地址，默认 127.0.0.1:8888\n";

// Each test gets its own fixture object and so an empty directory; runs within one test share it
// and see the files earlier runs left.
class CliTest : public ::testing::Test {
 protected:
  // Puts the binary's path in front as argv[0]. The program uses relative paths such as
  // app_config/config.toml, so the working directory keeps its files inside dir_.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), TARNWICK_BIN);
    ProcessOptions options;
    options.cwd = dir_.str();
    options.env["TMPDIR"] = dir_.str();
    return RunProgram(args, options);
  }
  std::string ConfigFile() const { return dir_.ReadFile("app_config/config.toml"); }

  TempDir dir_;
};

TEST_F(CliTest, HelpAndVersion) {
  for (const char* arg : {"-h", "--help"}) {
    // The extra word shows that arguments after the first do not change the answer.
    RunResult r = Run({arg, "ignored"});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.out, kHelp) << arg;
  }
  // Counts the newlines of the expected text itself, so a line lost from or added to the constant
  // is noticed even if the program changed the same way.
  int lines = 0;
  for (const char* p = kHelp; *p; ++p) lines += *p == '\n';
  EXPECT_EQ(lines, 31);
  for (const char* arg : {"-v", "--version"}) {
    RunResult r = Run({arg});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.out, "Tarnwick v1.0.0\n") << arg;
  }
}

// Near misses of real options: other case, one dash, no dash, empty, a suffix, a leading blank.
// The first argument has to match exactly, and it is echoed as given, so the empty one leaves
// nothing after the colon.
TEST_F(CliTest, UnknownArgumentsPrintTheHelp) {
  for (const char* arg : {"--RUN", "-help", "run", "", "--version2", " --run"}) {
    RunResult r = Run({arg});
    EXPECT_EQ(r.exit_code, 2) << "[" << arg << "]";  // a usage error
    EXPECT_EQ(r.out, std::string("未知参数: ") + arg + "\n" + kHelp) << "[" << arg << "]";
  }
  // A usage error must end the program before it creates any configuration.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "app_config"));
}

TEST_F(CliTest, RunOnFirstStartWritesTheTemplate) {
  RunResult r = Run({"--run", "extra", "words"});
  EXPECT_EQ(r.exit_code, 1);  // nothing served
  EXPECT_EQ(r.out,
            "❌ 配置加载失败: 请更新配置文件\n"
            "✅ 默认配置文件已创建: app_config/config.toml\n"
            "请修改配置文件后重新运行\n");
  EXPECT_NE(r.err.find("未找到配置文件，正在创建默认配置..."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("默认配置文件已创建，请修改后重新运行。"), std::string::npos) << r.err;
  std::string content = ConfigFile();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(content.rfind("# Tarnwick配置文件\n", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat((dir_.path() / "app_config/config.toml").c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read or write the file, as it is where
  // the secret key goes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The untouched template is written again; the loader's own error names the empty id.
  r = Run({"--run"});
  EXPECT_EQ(r.out,
            "❌ 配置加载失败: 配置错误: SecretId 不能为空\n"
            "✅ 默认配置文件已创建: app_config/config.toml\n"
            "请修改配置文件后重新运行\n");
  EXPECT_EQ(ConfigFile(), content);
}

// A file the user has changed must survive byte for byte, whether it parses but fails validation
// or does not parse at all. Otherwise a single typo would cost the user the settings and notes.
TEST_F(CliTest, RunLeavesAnEditedFileAlone) {
  const std::string edited =
      "SecretId = \"short\"\nSecretKey = \"0123456789abcdef\"\nBucket = \"b-125\"\n"
      "Region = \"ap-beijing\"\n# my notes\n";
  dir_.WriteFile("app_config/config.toml", edited);
  RunResult r = Run({"--run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "❌ 配置加载失败: 配置错误: SecretId 长度无效\n");
  EXPECT_EQ(ConfigFile(), edited);

  // An array that is never closed, so the parser fails before any value can be validated.
  dir_.WriteFile("app_config/config.toml", "SecretId = [\n");
  r = Run({"--run"});
  // Only the prefix is fixed; the parser's own description follows it.
  EXPECT_EQ(r.out.rfind("❌ 配置加载失败: 解析配置文件失败: ", 0), 0u) << r.out;
  EXPECT_EQ(ConfigFile(), "SecretId = [\n");
}

// Prints the same load error as --run on a first start, but the exact match rules out the two
// lines about the created template that --run adds.
TEST_F(CliTest, DaemonWorkerWithoutConfigurationOnlyReports) {
  RunResult r = Run({"--daemon-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "❌ 配置加载失败: 请更新配置文件\n");
}

TEST_F(CliTest, NoArgumentAndManageBehaveAlike) {
  RunResult none = Run({});
  // Clears what the first run left, so that the second is a first start as well. With app_config
  // still there, it would report the empty SecretId instead.
  std::filesystem::remove_all(dir_.path() / "app_config");
  std::filesystem::remove_all(dir_.path() / "logs");
  RunResult manage = Run({"--manage", "ignored"});
  for (const RunResult* r : {&none, &manage}) {
    EXPECT_EQ(r->exit_code, 1);  // the panel could not open
    // Timestamp and source line number vary, so the fixed pieces of the log line are searched for
    // separately.
    EXPECT_NE(r->out.find("] INFO [PANEL] [logger.cc:"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("] 启动管理面板\n"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("❌ 配置加载失败: 请更新配置文件\n"), std::string::npos) << r->out;
  }
  // The logs directory was removed between the runs, so this text was written by the --manage run.
  EXPECT_NE(dir_.ReadFile("logs/panel.log").find("启动管理面板"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
