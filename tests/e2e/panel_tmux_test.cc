// The panel in a real terminal: tmux runs the built binary in a pane, keys are typed into it and
// the screen is read back, so clearing (the real `clear`) and prompts without a line feed are
// checked where a person would see them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cos_emulator.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "utils/process.h"

namespace tarnwick {
namespace {

using testing::CosEmulator;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : socket_(dir.str() + "/tmux.sock") {}
  ~Tmux() { Run({"kill-server"}); }

  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-S", socket_});
    return RunProgram(args);
  }

  // The visible screen of the pane, one string per row, trailing blanks removed.
  std::vector<std::string> Screen() const {
    std::vector<std::string> rows;
    std::istringstream in(Run({"capture-pane", "-p", "-t", "panel"}).out);
    for (std::string row; std::getline(in, row);) {
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }
  std::string Text() const { return Run({"capture-pane", "-p", "-t", "panel"}).out; }

  // Polls the screen until `ready` holds; false after 20 seconds.
  template <typename Pred>
  bool WaitFor(Pred ready) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready(Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // "x,y" of the cursor.
  std::string Cursor() const {
    std::string out = Run({"display-message", "-p", "-t", "panel", "#{cursor_x},#{cursor_y}"}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void Type(const std::string& keys) const {
    if (!keys.empty()) Run({"send-keys", "-t", "panel", "-l", keys});
    Run({"send-keys", "-t", "panel", "Enter"});
  }

 private:
  std::string socket_;
};

// The first row that holds `text`, or -1.
int rowOf(const std::vector<std::string>& rows, const std::string& text) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

TEST(PanelTerminal, MainMenuAndBackOutInTmux) {
  if (!utils::LookPath("tmux").ok() || !utils::LookPath("clear").ok()) {
    GTEST_SKIP() << "tmux or clear is not installed";
  }
  TempDir dir;
  CosEmulator emulator({{"docs/guide.pdf", 2048}, {"readme.txt", 1}});
  config::Config cfg = emulator.Config();
  dir.WriteFile("app_config/config.toml",
                fmt::format("SecretId = \"{}\"\nSecretKey = \"{}\"\nBucket = \"{}\"\n"
                            "Region = \"{}\"\nEndpoint = \"{}\"\n\n[webserver]\n"
                            "  address = \"127.0.0.1:8888\"\n",
                            cfg.SecretId, cfg.SecretKey, cfg.Bucket, cfg.Region, cfg.Endpoint));
  Tmux tmux(dir);
  // Something on the screen before the panel starts, so that clearing shows.
  RunResult started = tmux.Run({"new-session",
                                "-d",
                                "-s",
                                "panel",
                                "-x",
                                "100",
                                "-y",
                                "30",
                                "-c",
                                dir.str(),
                                "-e",
                                "HOME=" + dir.str(),
                                "-e",
                                "TMPDIR=" + dir.str(),
                                "-e",
                                "TERM=xterm-256color",
                                fmt::format("echo BEFORE-THE-PANEL; exec {}", TARNWICK_BIN),
                                ";",
                                "set-option",
                                "-t",
                                "panel",
                                "remain-on-exit",
                                "on"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;

  const std::string prompt = "请输入选项 [1-5]:";  // rows lose their trailing blanks
  ASSERT_TRUE(tmux.WaitFor([&](const auto& rows) { return rowOf(rows, prompt) >= 0; }))
      << tmux.Text();
  std::vector<std::string> rows = tmux.Screen();
  // Cleared: the title is the first row and what was printed before is gone.
  EXPECT_EQ(rows[0], "🚀 Tarnwick v1.0 - 管理面板") << tmux.Text();
  EXPECT_EQ(rowOf(rows, "BEFORE-THE-PANEL"), -1);
  const std::vector<std::string> menu = {
      "🚀 Tarnwick v1.0 - 管理面板",
      std::string(60, '='),
      "系统状态 : COS连接正常",
      "Web 服务 : http://127.0.0.1:8888",
      "索引目录 : 根目录",
      std::string(60, '='),
      "请选择操作:",
      "  1. 刷新索引",
      "  2. 后台服务 (Daemon)",
      "  3. 系统守护 (Server)",
      "  4. 配置管理",
      "  5. 退出管理",
      "请输入选项 [1-5]:",
  };
  ASSERT_GE(rows.size(), menu.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + menu.size()), menu);
  // The cursor waits right after the prompt, on its row (each Chinese character takes two
  // columns).
  EXPECT_EQ(tmux.Cursor(), "18,12");

  // An empty line: the answer appears on the next row, the menu is not drawn again.
  tmux.Type("");
  ASSERT_TRUE(tmux.WaitFor([](const auto& r) { return rowOf(r, "❌ 输入不能为空") == 13; }))
      << tmux.Text();
  EXPECT_EQ(tmux.Cursor(), "0,14");

  // Into the configuration menu: a fresh screen with its own prompt.
  tmux.Type("4");
  ASSERT_TRUE(tmux.WaitFor([](const auto& r) { return !r.empty() && r[0] == "配置管理"; }))
      << tmux.Text();
  ASSERT_TRUE(tmux.WaitFor([](const auto& r) { return rowOf(r, "请输入选项 [1-4]:") >= 0; }));
  EXPECT_EQ(rowOf(tmux.Screen(), "🚀 Tarnwick"), -1);

  // Back, then out.
  tmux.Type("4");
  ASSERT_TRUE(tmux.WaitFor([](const auto& r) { return !r.empty() && r[0].find("🚀") == 0; }))
      << tmux.Text();
  tmux.Type("5");
  ASSERT_TRUE(tmux.WaitFor([](const auto& r) { return rowOf(r, "👋 退出管理面板") > 0; }))
      << tmux.Text();
  // (A dead pane's notice may have scrolled the screen by a row.)
  rows = tmux.Screen();
  EXPECT_EQ(rows[rowOf(rows, "👋 退出管理面板") - 1], "请输入选项 [1-5]: 5") << tmux.Text();
  // The panel has ended by itself (tmux does not always learn the exit status in time).
  std::string dead;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    dead = tmux.Run({"display-message", "-p", "-t", "panel", "#{pane_dead}"}).out;
    if (dead == "1\n") break;
  }
  EXPECT_EQ(dead, "1\n");
}

}  // namespace
}  // namespace tarnwick
