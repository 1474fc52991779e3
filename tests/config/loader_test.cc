#include "config/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_template.h"
#include "config_test_util.h"
#include "support/temp_dir.h"

namespace tarnwick::config {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::ScopedChdir;
using tarnwick::testing::TempDir;

constexpr const char* kPath = "app_config/config.toml";

mode_t ModeOf(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test runs in a fresh working directory with a known umask.
class ConfigFileTest : public ::testing::Test {
 protected:
  ConfigFileTest() : chdir_(dir_.path()) { old_umask_ = ::umask(022); }
  ~ConfigFileTest() override { ::umask(old_umask_); }

  void WriteConfig(const std::string& text) { dir_.WriteFile(kPath, text); }
  std::string ReadConfig() const { return dir_.ReadFile(kPath); }

  static std::string LoadError() {
    Result<Config> r = LoadConfig();
    return r.ok() ? "(loaded)" : r.error().message();
  }

  TempDir dir_;
  ScopedChdir chdir_;
  mode_t old_umask_;
};

// Restores a directory's or file's mode when the test ends, so the temporary tree can be removed.
class ModeGuard {
 public:
  ModeGuard(fs::path p, mode_t mode) : path_(std::move(p)), old_(ModeOf(path_)) {
    ::chmod(path_.c_str(), mode);
  }
  ~ModeGuard() { ::chmod(path_.c_str(), old_); }

 private:
  fs::path path_;
  mode_t old_;
};

bool RunningAsRoot() { return ::geteuid() == 0; }

TEST_F(ConfigFileTest, PathIsRelative) { EXPECT_EQ(GetConfigPath(), "app_config/config.toml"); }

TEST_F(ConfigFileTest, FirstRunWritesTemplateThenRulesApply) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadError(), "请更新配置文件");
  const std::string log = ::testing::internal::GetCapturedStderr();

  const auto first = log.find("未找到配置文件，正在创建默认配置...\n");
  const auto second = log.find("默认配置文件已创建，请修改后重新运行。\n");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second) << log;

  EXPECT_EQ(ReadConfig(), kDefaultConfigTemplate);
  EXPECT_EQ(ModeOf("app_config"), 0755u);
  EXPECT_EQ(ModeOf(kPath), 0600u);

  // The untouched template decodes but does not validate.
  EXPECT_EQ(LoadError(), "配置错误: SecretId 不能为空");
  EXPECT_EQ(ReadConfig(), kDefaultConfigTemplate);
}

TEST_F(ConfigFileTest, TemplateShape) {
  const std::string_view t = kDefaultConfigTemplate;
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 27);
  EXPECT_TRUE(t.ends_with("默认为本地 8888 端口\n"));
  EXPECT_NE(t.find("\n# " + std::string(43, '=') + "\n"), std::string::npos);
  EXPECT_EQ(t.find(std::string(44, '=')), std::string::npos);
  EXPECT_EQ(DefaultConfigTemplate(), t);
}

TEST_F(ConfigFileTest, CreateDefaultConfigReplacesFileAndDecodesTemplate) {
  WriteConfig(kCredentials);
  Result<Config> r = CreateDefaultConfig();
  ASSERT_TRUE(r.ok()) << r.error().message();
  Config want;
  want.Region = "ap-beijing";
  want.WebServer.Address = "127.0.0.1:8888";
  EXPECT_EQ(*r, want);
  EXPECT_EQ(ReadConfig(), kDefaultConfigTemplate);
}

TEST_F(ConfigFileTest, CreateDefaultConfigOnFreshDirectory) {
  Result<Config> r = CreateDefaultConfig();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(ModeOf("app_config"), 0755u);
  EXPECT_EQ(ModeOf(kPath), 0600u);
}

TEST_F(ConfigFileTest, DirectoryBlockedByFile) {
  dir_.WriteFile("app_config", "not a directory");
  // The status query fails with something other than "missing", so LoadConfig reads and reports.
  EXPECT_EQ(LoadError(), "open app_config/config.toml: Not a directory");
  Result<Config> r = CreateDefaultConfig();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "创建配置目录失败: mkdir app_config: Not a directory");
}

TEST_F(ConfigFileTest, TemplateNotWritable) {
  if (RunningAsRoot()) GTEST_SKIP() << "root may write anywhere";
  fs::create_directory("app_config");
  ModeGuard guard("app_config", 0555);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadError(), "写入默认配置文件失败: open app_config/config.toml: Permission denied");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("未找到配置文件，正在创建默认配置..."), std::string::npos) << log;
  EXPECT_EQ(log.find("默认配置文件已创建"), std::string::npos) << log;
}

TEST_F(ConfigFileTest, UnreadableFileErrorIsUnwrapped) {
  if (RunningAsRoot()) GTEST_SKIP() << "root can read any file";
  WriteConfig(kCredentials);
  ModeGuard guard(kPath, 0);
  EXPECT_EQ(LoadError(), "open app_config/config.toml: Permission denied");
}

TEST_F(ConfigFileTest, PathIsDirectory) {
  fs::create_directories(kPath);
  EXPECT_EQ(LoadError(), "read app_config/config.toml: Is a directory");
}

// Whether the file may be replaced by the template is told from the one read LoadConfig makes.
TEST_F(ConfigFileTest, OnlyAMissingFileOrTheUntouchedTemplateIsReplaceable) {
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool loaded;
    bool replaceable;
  } cases[] = {
      {"missing", [] {}, false, true},
      {"the template", [&] { WriteConfig(std::string(kDefaultConfigTemplate)); }, false, true},
      {"the template, edited", [&] { WriteConfig(std::string(kDefaultConfigTemplate) + "\n"); },
       false, false},
      {"a working file", [&] { WriteConfig(kCredentials); }, true, false},
      {"a directory", [] { fs::create_directories(kPath); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("app_config");
    c.prepare();
    ::testing::internal::CaptureStderr();  // the plain logger's lines of a first run
    const ConfigFileLoad load = LoadConfigFile();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(load.config.ok(), c.loaded)
        << (load.config.ok() ? "" : load.config.error().message());
    EXPECT_EQ(load.replaceable, c.replaceable);
  }
}

TEST_F(ConfigFileTest, KeyMatching) {
  const struct {
    const char* name;
    std::string text;
    std::function<void(Config&)> want;
  } cases[] = {
      {"credentials only", kCredentials, [](Config&) {}},
      {"keys in other letter case",
       "secretid = \"lowercase-id\"\nSECRETKEY = \"uppercase-key\"\nbUCKET = \"mixed\"\n"
       "region = \"eu-x\"\nprefix = \"docs/\"\ncustomDOMAIN = \"cdn.example.com\"\n"
       "ENDPOINT = \"http://127.0.0.1:9000\"\n[WebServer]\nADDRESS = \"0.0.0.0:80\"\n",
       [](Config& c) {
         c.SecretId = "lowercase-id", c.SecretKey = "uppercase-key", c.Bucket = "mixed";
         c.Region = "eu-x", c.Prefix = "docs/", c.CustomDomain = "cdn.example.com";
         c.Endpoint = "http://127.0.0.1:9000", c.WebServer.Address = "0.0.0.0:80";
       }},
      {"exact key wins when written after",
       std::string(kCredentials) + "prefix = \"folded\"\nPrefix = \"exact\"\n",
       [](Config& c) { c.Prefix = "exact"; }},
      {"exact key wins when written before",
       std::string(kCredentials) + "Prefix = \"exact\"\nPREFIX = \"folded\"\n",
       [](Config& c) { c.Prefix = "exact"; }},
      {"exact table and key win",
       std::string(kCredentials) +
           "[WEBSERVER]\naddress = \"1.1.1.1:1\"\n[webserver]\nAddress = \"2.2.2.2:2\"\n"
           "address = \"3.3.3.3:3\"\n",
       [](Config& c) { c.WebServer.Address = "3.3.3.3:3"; }},
      {"unknown keys and tables ignored",
       std::string(kCredentials) +
           "Extra = 5\nSecret_Id = \"x\"\nnested.key = true\n[webserver]\nport = 8080\n"
           "address = \"127.0.0.1:1\"\n[other]\naddress = 7\n",
       [](Config& c) { c.WebServer.Address = "127.0.0.1:1"; }},
      {"values kept as written",
       std::string(kCredentials) + "Prefix = \"  Docs/ \"\n[webserver]\naddress = \" :80 \"\n",
       [](Config& c) { c.Prefix = "  Docs/ ", c.WebServer.Address = " :80 "; }},
      {"literal and multi-line strings",
       std::string(kCredentials) +
           "Prefix = 'C:\\dir'\nCustomDomain = \"\"\"\ncdn.example.com\"\"\"\n",
       [](Config& c) { c.Prefix = "C:\\dir", c.CustomDomain = "cdn.example.com"; }},
      {"empty webserver table", std::string(kCredentials) + "[webserver]\n", [](Config&) {}},
      {"blank address", std::string(kCredentials) + "[webserver]\naddress = \"   \"\n",
       [](Config&) {}},
      {"dotted address key", std::string(kCredentials) + "webserver.address = \":81\"\n",
       [](Config& c) { c.WebServer.Address = ":81"; }},
      {"allowed hosts",
       std::string(kCredentials) +
           "[webserver]\nAllowed_Hosts = [\"files.example.com\", 'NAS.lan:8888']\n",
       [](Config& c) {
         c.WebServer.AllowedHosts = {{"files.example.com", "NAS.lan:8888"}};
       }},
      {"allowed hosts empty", std::string(kCredentials) + "[webserver]\nallowed_hosts = []\n",
       [](Config& c) { c.WebServer.AllowedHosts.emplace(); }},
  };
  for (const auto& c : cases) {
    WriteConfig(c.text);
    Config want = ValidConfig();
    c.want(want);
    Result<Config> r = LoadConfig();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, want) << c.name;
    EXPECT_EQ(ReadConfig(), c.text) << c.name << ": loading must not rewrite the file";
  }
}

TEST_F(ConfigFileTest, DecodingErrors) {
  const std::string p = "解析配置文件失败: ";
  const struct {
    std::string text;
    std::string want;  // the whole message, or its beginning when it ends in "..."
  } cases[] = {
      {std::string(kCredentials) + "Prefix = 12\n", p + "Prefix: 应为字符串，实际为整数"},
      {std::string(kCredentials) + "customdomain = true\n",
       p + "customdomain: 应为字符串，实际为布尔值"},
      {"SecretId = 1.5\n", p + "SecretId: 应为字符串，实际为浮点数"},
      {"SecretKey = [\"a\"]\n", p + "SecretKey: 应为字符串，实际为数组"},
      {"[Bucket]\n", p + "Bucket: 应为字符串，实际为表"},
      {"Region = 2024-01-02\n", p + "Region: 应为字符串，实际为日期"},
      {std::string(kCredentials) + "[webserver]\nallowed_hosts = \"files.example.com\"\n",
       p + "webserver.allowed_hosts: 应为数组，实际为字符串"},
      {std::string(kCredentials) + "[webserver]\nallowed_hosts = [\"a.example\", 8080]\n",
       p + "webserver.allowed_hosts[1]: 应为字符串，实际为整数"},
      {std::string(kCredentials) + "webserver = \":80\"\n", p + "webserver: 应为表，实际为字符串"},
      {std::string(kCredentials) + "[WebServer]\naddress = 8888\n",
       p + "WebServer.address: 应为字符串，实际为整数"},
      {"SecretId = \n", p + "toml: 第 1 行..."},
      {"SecretId = \"a\"\nSecretId = \"b\"\n", p + "toml: 第 2 行..."},
      {"SecretId = \"unterminated\n", p + "toml: 第 1 行..."},
      {"Prefix = \"\xff\"\n", p + "toml: 第 1 行..."},
  };
  for (const auto& c : cases) {
    WriteConfig(c.text);
    const std::string got = LoadError();
    if (c.want.ends_with("...")) {
      const std::string head = c.want.substr(0, c.want.size() - 3);
      EXPECT_TRUE(got.starts_with(head) && got.size() > head.size()) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST_F(ConfigFileTest, ValidationAfterDecoding) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "配置错误: SecretId 不能为空"},
      {std::string(kCredentials) + "[webserver]\naddress = \"8888\"\n",
       "配置错误: webserver.address 必须包含端口, 例如 127.0.0.1:8888"},
      {std::string(kCredentials) + "Endpoint = \"localhost:9000\"\n",
       "配置错误: Endpoint 格式无效"},
      {std::string(kCredentials) + "Endpoint = \"http://id:secret@localhost:9000\"\n",
       "配置错误: Endpoint 格式无效"},
      {std::string(kCredentials) + "[webserver]\naddress = \"127.0.0.1:99999\"\n",
       "配置错误: webserver.address 端口应在 1-65535 之间"},
      {std::string(kCredentials) + "CustomDomain = \"cdn.example.com:8080\"\n",
       "配置错误: CustomDomain 格式无效"},
      {std::string(kCredentials) + "[INDEX]\nRefresh_Interval = \"5s\"\n",
       "配置错误: index.refresh_interval 不能短于 10 秒"},
      {std::string(kCredentials) + "[links]\npresign_expiry = \"8d\"\n",
       "配置错误: links.presign_expiry 应在 1 秒到 7 天之间"},
      {std::string(kCredentials) + "[webserver]\nadmin_address = \"9100\"\n",
       "配置错误: webserver.admin_address 必须包含端口, 例如 127.0.0.1:9100"},
      {std::string(kCredentials) + "[webserver]\naddress = \"127.0.0.1:\"\n",
       "配置错误: webserver.address 端口不能为空, 例如 127.0.0.1:8888"},
      {std::string(kCredentials) + "[webserver]\nallowed_hosts = [\"http://files.example.com/\"]\n",
       "配置错误: webserver.allowed_hosts 的条目 \"http://files.example.com/\" 不能包含协议（如 "
       "http://）"},
      {std::string(kCredentials) + "[index]\nlist_concurrency = 0\n",
       "配置错误: index.list_concurrency 应在 1 到 64 之间"},
      {std::string(kCredentials) + "[index]\nlist_concurrency = 65\n",
       "配置错误: index.list_concurrency 应在 1 到 64 之间"},
      {std::string(kCredentials) + "[index]\nlist_concurrency = \"16\"\n",
       "解析配置文件失败: index.list_concurrency: 应为整数，实际为字符串"},
  };
  for (const auto& c : cases) {
    WriteConfig(c.text);
    EXPECT_EQ(LoadError(), c.want) << c.text;
  }
}

// A record whose strings need every kind of escape.
Config TrickyRecord() {
  Config c = ValidConfig();
  c.SecretKey = "key \"quoted\" back\\slash";
  c.Prefix = "照片/2023\n\ttab\b\f\r\x01\x1f\x7f/";
  c.CustomDomain = "cdn.example.com";
  c.WebServer.Address = " 0.0.0.0:8080 ";
  return c;
}

TEST_F(ConfigFileTest, SaveWritesCanonicalLayout) {
  fs::create_directory("app_config");
  const struct {
    const char* name;
    Config config;
    std::string want;
  } cases[] = {
      {"empty record", Config(),
       "SecretId = \"\"\nSecretKey = \"\"\nBucket = \"\"\nRegion = \"\"\nPrefix = \"\"\n"
       "CustomDomain = \"\"\n\n[webserver]\n  address = \"\"\n"},
      {"escapes", TrickyRecord(),
       "SecretId = \"AKIDexample1\"\n"
       "SecretKey = \"key \\\"quoted\\\" back\\\\slash\"\n"
       "Bucket = \"photos-1250000000\"\n"
       "Region = \"ap-beijing\"\n"
       "Prefix = \"照片/2023\\n\\ttab\\b\\f\\r\\u0001\\u001F\\u007F/\"\n"
       "CustomDomain = \"cdn.example.com\"\n"
       "\n"
       "[webserver]\n"
       "  address = \" 0.0.0.0:8080 \"\n"},
      {"with endpoint",
       [] {
         Config c = ValidConfig();
         c.Endpoint = "http://127.0.0.1:9000";
         return c;
       }(),
       std::string(kCredentials) +
           "Prefix = \"\"\nCustomDomain = \"\"\nEndpoint = \"http://127.0.0.1:9000\"\n\n"
           "[webserver]\n  address = \"127.0.0.1:8888\"\n"},
      {"with the optional settings",
       [] {
         Config c = ValidConfig();
         c.WebServer.AdminAddress = "127.0.0.1:9100";
         c.WebServer.AllowedHosts = {{"files.example.com", "[::1]:8888"}};
         c.Index.RefreshInterval = "15m";
         c.Index.ListConcurrency = 16;
         c.Links.PresignExpiry = "1h";
         return c;
       }(),
       std::string(kCredentials) +
           "Prefix = \"\"\nCustomDomain = \"\"\n\n"
           "[webserver]\n  address = \"127.0.0.1:8888\"\n  admin_address = \"127.0.0.1:9100\"\n"
           "  allowed_hosts = [\"files.example.com\", \"[::1]:8888\"]\n"
           "\n[index]\n  refresh_interval = \"15m\"\n  list_concurrency = 16\n\n[links]\n"
           "  presign_expiry = \"1h\"\n"},
      {"allowed_hosts empty",
       [] {
         Config c = ValidConfig();
         c.WebServer.AllowedHosts.emplace();
         return c;
       }(),
       std::string(kCredentials) +
           "Prefix = \"\"\nCustomDomain = \"\"\n\n"
           "[webserver]\n  address = \"127.0.0.1:8888\"\n  allowed_hosts = []\n"},
      {"list_concurrency alone",
       [] {
         Config c = ValidConfig();
         c.Index.ListConcurrency = 1;
         return c;
       }(),
       std::string(kCredentials) +
           "Prefix = \"\"\nCustomDomain = \"\"\n\n"
           "[webserver]\n  address = \"127.0.0.1:8888\"\n\n[index]\n  list_concurrency = 1\n"},
  };
  for (const auto& c : cases) {
    Status s = SaveConfig(c.config);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().message();
    EXPECT_EQ(ReadConfig(), c.want) << c.name;
  }
}

TEST_F(ConfigFileTest, SavedFileLoadsToSameRecord) {
  ASSERT_TRUE(CreateDefaultConfig().ok());
  const Config records[] = {
      TrickyRecord(),
      [] {
        Config c = ValidConfig();
        c.Prefix = "中文/目录/";
        c.Endpoint = "https://cos.internal.example.com";
        return c;
      }(),
      [] {
        Config c = ValidConfig();
        c.WebServer.AdminAddress = "127.0.0.1:9100";
        c.WebServer.AllowedHosts = {{"files.example.com", "NAS.lan.:8888"}};
        c.Index.RefreshInterval = "6h";
        c.Index.ListConcurrency = 64;
        c.Links.PresignExpiry = "7d";
        return c;
      }(),
  };
  for (const Config& want : records) {
    Status s = SaveConfig(want);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(ReadConfig().find('#'), std::string::npos) << "template comments must be gone";
    Result<Config> r = LoadConfig();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, want) << ReadConfig();
  }
}

TEST_F(ConfigFileTest, SaveKeepsPermissionBitsAndLeavesNoTemporary) {
  fs::create_directory("app_config");
  ASSERT_TRUE(SaveConfig(ValidConfig()).ok());
  EXPECT_EQ(ModeOf(kPath), 0600u);

  ASSERT_EQ(::chmod(kPath, 0640), 0);
  Config edited = ValidConfig();
  edited.Prefix = "new/";
  ASSERT_TRUE(SaveConfig(edited).ok());
  EXPECT_EQ(ModeOf(kPath), 0640u);
  EXPECT_NE(ReadConfig().find("Prefix = \"new/\"\n"), std::string::npos);
  EXPECT_EQ(Entries("app_config"), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigFileTest, SaveThroughSymlinkReplacesTarget) {
  dir_.WriteFile("app_config/real.toml", "old");
  ASSERT_EQ(::chmod("app_config/real.toml", 0644), 0);
  fs::create_symlink("real.toml", kPath);
  ASSERT_TRUE(SaveConfig(ValidConfig()).ok());
  EXPECT_TRUE(fs::is_symlink(kPath));
  EXPECT_TRUE(dir_.ReadFile("app_config/real.toml").starts_with("SecretId = "));
  EXPECT_EQ(ModeOf("app_config/real.toml"), 0644u);
  EXPECT_EQ(Entries("app_config"), (std::vector<std::string>{"config.toml", "real.toml"}));
}

TEST_F(ConfigFileTest, SaveFailureLeavesOldFile) {
  Config config = ValidConfig();

  // No directory: SaveConfig does not create it.
  Status s = SaveConfig(config);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().message().starts_with("写入配置文件失败: ")) << s.error().message();
  EXPECT_TRUE(s.error().message().ends_with(": No such file or directory")) << s.error().message();
  EXPECT_FALSE(fs::exists("app_config"));

  // The path is a directory.
  fs::create_directories("app_config/config.toml");
  s = SaveConfig(config);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "写入配置文件失败: open app_config/config.toml: Is a directory");
  EXPECT_TRUE(fs::is_directory(kPath));
  EXPECT_EQ(Entries("app_config"), std::vector<std::string>{"config.toml"});

  // A value TOML cannot hold.
  fs::remove(kPath);
  WriteConfig(kCredentials);
  config.Prefix = "bad \xc3\x28 utf-8";
  s = SaveConfig(config);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "序列化配置失败: Prefix: 不是有效的 UTF-8 文本");
  EXPECT_EQ(ReadConfig(), kCredentials);
}

TEST_F(ConfigFileTest, SaveIntoReadOnlyDirectoryLeavesOldFile) {
  if (RunningAsRoot()) GTEST_SKIP() << "root may write anywhere";
  WriteConfig(kCredentials);
  ModeGuard guard("app_config", 0555);
  Config config = ValidConfig();
  config.Prefix = "changed/";
  Status s = SaveConfig(config);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().message().starts_with("写入配置文件失败: open app_config/.config.toml."))
      << s.error().message();
  EXPECT_TRUE(s.error().message().ends_with(": Permission denied")) << s.error().message();
  EXPECT_EQ(ReadConfig(), kCredentials);
  EXPECT_EQ(Entries("app_config"), std::vector<std::string>{"config.toml"});
}

}  // namespace
}  // namespace tarnwick::config
