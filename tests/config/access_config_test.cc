// The optional tables [access] and [events]: decoding, the checks at load (the users file
// included), and their way through a save and a load.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/codec.h"
#include "config/loader.h"
#include "config_test_util.h"
#include "support/temp_dir.h"

namespace tarnwick::config {
namespace {

using tarnwick::testing::ScopedChdir;
using tarnwick::testing::TempDir;

// Exactly 32 characters, the shortest events secret that loads; the refusal cases try the same
// text with one character fewer.
constexpr const char* kSecret32 = "0123456789abcdef0123456789ABCDEF";

// [access] naming the users file of the fixture, before the cases' own lines.
const std::string kAccess = "[access]\nusers_file = \"app_config/users.htpasswd\"\n";

// Both arguments are pasted in unescaped. `users` is the inside of a TOML array, so a case can
// pass either quote style, a number among the names, or "" for an empty list.
std::string Rule(std::string_view path, std::string_view users) {
  return fmt::format("[[access.rule]]\npath = \"{}\"\nusers = [{}]\n", path, users);
}

// The record that kAccess decodes to. The path has to stay equal to the one in kAccess and to the
// file the fixture writes.
AccessConfig UsersFileOnly() {
  AccessConfig access;
  access.UsersFile = "app_config/users.htpasswd";
  return access;
}

// Each test runs in a fresh working directory holding app_config/users.htpasswd (alice, bob).
class AccessConfigTest : public ::testing::Test {
 protected:
  // The loader is given relative paths such as app_config/users.htpasswd, which resolve inside the
  // temporary directory only once the test has moved there.
  AccessConfigTest() : chdir_(dir_.path()) {
    dir_.WriteFile("app_config/users.htpasswd",
                   fmt::format("# 用户\nalice:{}\nbob:{}\n", kAliceHash, kBobHash));
  }

  // The message LoadConfig fails with, or "" after checking that it loads as `want`.
  std::string Load(const std::string& text, const Config& want) {
    // The credentials are top-level keys and come first, so `text` may open with a bare key such
    // as events = 1 as well as with a table header.
    dir_.WriteFile("app_config/config.toml", std::string(kCredentials) + text);
    Result<Config> r = LoadConfig();
    // A refusal returns before the comparison, so `want` plays no part in it.
    if (!r.ok()) return r.error().message();
    // This check does not stop the function: a record that differs is reported here with its text,
    // and the caller still gets "".
    EXPECT_EQ(*r, want) << text;
    return "";
  }

  // Declared before chdir_, which is built from its path. Members are destroyed in reverse order,
  // so chdir_ also goes while the directory object still exists.
  TempDir dir_;
  ScopedChdir chdir_;
};

// Each text must load as ValidConfig() changed only by the case's `want`, so a table that disturbs
// some other setting fails too. An empty trusted_proxies list counts as none given, and is
// accepted as long as no proxy header is set.
TEST_F(AccessConfigTest, DecodesTheTables) {
  const struct {
    const char* name;
    std::string text;
    std::function<void(Config&)> want;
  } cases[] = {
      {"absent", "", [](Config&) {}},
      {"users file only", kAccess, [](Config& c) { c.Access = UsersFileOnly(); }},
      {"everything",
       kAccess +
           "trusted_proxy_header = \"X-Forwarded-User\"\n"
           "trusted_proxies = [\"127.0.0.1/32\", \"::1/128\", \"10.0.0.0/8\"]\n\n" +
           Rule("/finance/", "\"alice\", \"bob\"") + Rule("/财务/报表/", "\"bob\"") +
           Rule("/", "\"alice\"") + "\n[events]\nsecret = \"" + kSecret32 + "\"\n",
       [](Config& c) {
         c.Access = UsersFileOnly();
         c.Access->TrustedProxyHeader = "X-Forwarded-User";
         c.Access->TrustedProxies = {"127.0.0.1/32", "::1/128", "10.0.0.0/8"};
         // The expected rules stand in the order of the text, with the root path last although it
         // covers the others.
         c.Access->Rules = {
             {"/finance/", {"alice", "bob"}}, {"/财务/报表/", {"bob"}}, {"/", {"alice"}}};
         c.Events = EventsConfig{kSecret32};
       }},
      {"keys in other letter case",
       "[ACCESS]\nUsers_File = \"app_config/users.htpasswd\"\nTRUSTED_PROXY_HEADER = \"X-User\"\n"
       "Trusted_Proxies = [\"::1\"]\n[[ACCESS.Rule]]\nPATH = \"/a/\"\nUSERS = [\"bob\"]\n"
       "[Events]\nSECRET = \"" +
           std::string(kSecret32) + "\"\n",
       [](Config& c) {
         // Letter case is ignored in table and key names only; the values keep theirs.
         c.Access = UsersFileOnly();
         c.Access->TrustedProxyHeader = "X-User";
         // The address stays as written: no "/128" is added to an entry without a prefix length.
         c.Access->TrustedProxies = {"::1"};
         c.Access->Rules = {{"/a/", {"bob"}}};
         c.Events = EventsConfig{kSecret32};
       }},
      {"inline tables",
       "access = { users_file = 'app_config/users.htpasswd', rule = [{ path = '/a/', users = "
       "['alice'] }] }\n",
       [](Config& c) {
         // Inline tables and literal strings in single quotes must give the same record as
         // [access] and [[access.rule]] headers would.
         c.Access = UsersFileOnly();
         c.Access->Rules = {{"/a/", {"alice"}}};
       }},
      {"empty proxy list", kAccess + "trusted_proxies = []\n",
       [](Config& c) { c.Access = UsersFileOnly(); }},
      {"events alone", "[events]\nsecret = \"" + std::string(kSecret32) + "\"\n",
       [](Config& c) { c.Events = EventsConfig{kSecret32}; }},
      {"a proxy's users need not be in the users file",
       kAccess + "trusted_proxy_header = \"X-User\"\ntrusted_proxies = [\"::1\"]\n" +
           Rule("/a/", "'sso-only'"),
       [](Config& c) {
         // "sso-only" has no line in the users file. It is accepted because the proxy settings are
         // present; without them an unlisted name is refused, as the "carol" case of the next test
         // shows.
         c.Access = UsersFileOnly();
         c.Access->TrustedProxyHeader = "X-User";
         c.Access->TrustedProxies = {"::1"};
         c.Access->Rules = {{"/a/", {"sso-only"}}};
       }},
      {"unknown keys ignored", kAccess + "realm = 1\n" + Rule("/a/", "'bob'") + "note = 2\n",
       [](Config& c) {
         // The stray keys sit at two levels: realm belongs to [access], while note follows a
         // [[access.rule]] header and so belongs to that rule.
         c.Access = UsersFileOnly();
         c.Access->Rules = {{"/a/", {"bob"}}};
       }},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so the edits of one do not reach the next.
    Config want = ValidConfig();
    c.want(want);
    EXPECT_EQ(Load(c.text, want), "") << c.name;
  }
}

// Each text must be refused with exactly the message beside it. Some texts hold two faults, which
// fixes the order of the checks: with an empty [events] written before an empty [access], the
// message is about access.users_file, whatever the order in the text.
TEST_F(AccessConfigTest, RefusesWithTheirMessages) {
  // For a value of the wrong type, found while decoding: secret = 123 fails with this prefix.
  const std::string d = "解析配置文件失败: ";
  // For a value of the right type that breaks a rule: an [events] table without a secret decodes,
  // then fails with this prefix.
  const std::string e = "配置错误: ";
  const std::string header = "trusted_proxy_header = \"X-Forwarded-User\"\n";
  const std::string proxies = "trusted_proxies = [\"127.0.0.1/32\"]\n";
  const std::string hash_rule = "不是 bcrypt 哈希（$2y$、$2b$ 或 $2a$，费用 04-31）";
  dir_.WriteFile("app_config/bad.htpasswd",
                 fmt::format("alice:{}\nbob:{}x\n", kAliceHash, kBobHash));
  // The two kinds of message count differently. Decoding errors use indexes from zero, so
  // access.rule[1] is the second rule; the later checks number rules from one, so the second rule
  // is 第 2 条.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      // Types, with the key path as written.
      {"access = \"x\"\n", d + "access: 应为表，实际为字符串"},
      {"[Access]\nUsers_File = true\n", d + "Access.Users_File: 应为字符串，实际为布尔值"},
      {"[access]\ntrusted_proxy_header = 1\n",
       d + "access.trusted_proxy_header: 应为字符串，实际为整数"},
      {"[access]\ntrusted_proxies = \"::1\"\n",
       d + "access.trusted_proxies: 应为数组，实际为字符串"},
      {"[access]\ntrusted_proxies = [\"::1\", 1]\n",
       d + "access.trusted_proxies[1]: 应为字符串，实际为整数"},
      {"[access]\nrule = \"/a/\"\n", d + "access.rule: 应为数组，实际为字符串"},
      {"[access]\nrule = [\"/a/\"]\n", d + "access.rule[0]: 应为表，实际为字符串"},
      {Rule("/a/", "'bob'") + "[[access.rule]]\npath = 5\n",
       d + "access.rule[1].path: 应为字符串，实际为整数"},
      {"[[access.rule]]\nusers = 'bob'\n", d + "access.rule[0].users: 应为数组，实际为字符串"},
      {Rule("/a/", "'bob', 2"), d + "access.rule[0].users[1]: 应为字符串，实际为整数"},
      {"events = 1\n", d + "events: 应为表，实际为整数"},
      {"[events]\nsecret = 123\n", d + "events.secret: 应为字符串，实际为整数"},
      // The users file.
      {"[access]\n", e + "access.users_file 不能为空"},
      {"[access]\nusers_file = \"app_config/nobody.htpasswd\"\n",
       e + "access.users_file: 用户文件不存在: app_config/nobody.htpasswd"},
      {"[access]\nusers_file = \"app_config\"\n",
       e + "access.users_file: 无法读取用户文件: read app_config: Is a directory"},
      {"[access]\nusers_file = \"app_config/bad.htpasswd\"\n",
       e + "access.users_file: 用户文件 app_config/bad.htpasswd 第 2 行: " + hash_rule},
      // The trusted proxy: both settings or neither.
      {kAccess + header, e + "access.trusted_proxy_header 需要同时设置 access.trusted_proxies"},
      {kAccess + header + "trusted_proxies = []\n",
       e + "access.trusted_proxy_header 需要同时设置 access.trusted_proxies"},
      {kAccess + proxies, e + "access.trusted_proxies 需要同时设置 access.trusted_proxy_header"},
      {kAccess + proxies + "trusted_proxy_header = \"X User\"\n",
       e + "access.trusted_proxy_header \"X User\" 不是有效的 HTTP 头名称"},
      {kAccess + proxies + "trusted_proxy_header = \"X-User:\"\n",
       e + "access.trusted_proxy_header \"X-User:\" 不是有效的 HTTP 头名称"},
      {kAccess + proxies + "trusted_proxy_header = \"用户\"\n",
       e + "access.trusted_proxy_header \"用户\" 不是有效的 HTTP 头名称"},
      {kAccess + proxies + "trusted_proxy_header = \"authorization\"\n",
       e + "access.trusted_proxy_header 不能是 Authorization"},
      {kAccess + proxies + "trusted_proxy_header = \"Proxy-Authorization\"\n",
       e + "access.trusted_proxy_header 不能是 Proxy-Authorization"},
      {kAccess + header + "trusted_proxies = [\"127.0.0.1\", \"10.0.0.1/8\"]\n",
       e + "access.trusted_proxies 的条目 \"10.0.0.1/8\" 主机位不为零，应写作 10.0.0.0/8"},
      {kAccess + header + "trusted_proxies = [\"proxy.lan\"]\n",
       e + "access.trusted_proxies 的条目 \"proxy.lan\" 格式无效"},
      {kAccess + header + "trusted_proxies = [\"::1/200\"]\n",
       e + "access.trusted_proxies 的条目 \"::1/200\" 前缀长度应在 0-128 之间"},
      // The rules, by number and path.
      {kAccess + Rule("/a/", "'bob'") + Rule("finance/", "'bob'"),
       e + "access.rule 第 2 条的路径 \"finance/\" 应以 \"/\" 开头并以 \"/\" 结尾"},
      {kAccess + Rule("/finance", "'bob'"),
       e + "access.rule 第 1 条的路径 \"/finance\" 应以 \"/\" 开头并以 \"/\" 结尾"},
      {kAccess + "[[access.rule]]\nusers = ['bob']\n",
       e + "access.rule 第 1 条的路径 \"\" 应以 \"/\" 开头并以 \"/\" 结尾"},
      {kAccess + Rule("/a//b/", "'bob'"),
       e + "access.rule 第 1 条的路径 \"/a//b/\" 含有空的文件夹名"},
      {kAccess + Rule("/a/", "'bob'") + Rule("/b/", "'bob'") + Rule("/a/", "'alice'"),
       e + "access.rule 第 3 条的路径 \"/a/\" 与第 1 条重复"},
      {kAccess + Rule("/a/", ""), e + "access.rule 第 1 条（\"/a/\"）没有列出用户"},
      {kAccess + "[[access.rule]]\npath = '/a/'\n",
       e + "access.rule 第 1 条（\"/a/\"）没有列出用户"},
      {kAccess + Rule("/a/", "'bob'") + Rule("/b/", "'alice', 'carol'"),
       e + "access.rule 第 2 条（\"/b/\"）的用户 \"carol\" 不在用户文件中"},
      {kAccess + Rule("/a/", "'Alice'"),
       e + "access.rule 第 1 条（\"/a/\"）的用户 \"Alice\" 不在用户文件中"},
      // The settings are checked before the users file is read.
      {"[access]\nusers_file = \"app_config/nobody.htpasswd\"\n" + Rule("a", "'bob'"),
       e + "access.rule 第 1 条的路径 \"a\" 应以 \"/\" 开头并以 \"/\" 结尾"},
      // The events secret: its length is told, never the secret.
      {"[events]\nsecret = \"0123456789abcdef0123456789ABCDE\"\n",
       e + "events.secret 长度至少为 32 个字符"},
      {"[events]\n", e + "events.secret 长度至少为 32 个字符"},
      // The tables come after the other settings.
      {"[index]\nrefresh_interval = \"1s\"\n[access]\n",
       e + "index.refresh_interval 不能短于 10 秒"},
      {"[events]\n[access]\n", e + "access.users_file 不能为空"},
  };
  for (const auto& c : cases) {
    // Config() only fills the parameter, as a refused text is never compared. Should a text load
    // after all, Load returns "" and the next check fails.
    const std::string got = Load(c.text, Config());
    EXPECT_EQ(got, c.want) << c.text;
    // The broken line in bad.htpasswd contains this whole hash, so a message that quoted the line
    // would be caught here.
    EXPECT_EQ(got.find(kBobHash), std::string::npos);
    // The first 16 characters are enough to look for: they also open the 31-character secret, so a
    // message quoting only the beginning of it is caught too.
    EXPECT_EQ(got.find("0123456789abcdef"), std::string::npos);
  }
}

// Records with the tables, each saved (as the panel saves) and loaded back.
std::vector<Config> RecordsWithTables() {
  // These records pass through LoadConfig, so they must satisfy its checks as well: the rules name
  // only alice and bob, and the proxy header and proxy list are set together.
  Config full = ValidConfig();
  full.Access = UsersFileOnly();
  full.Access->TrustedProxyHeader = "X-Forwarded-User";
  full.Access->TrustedProxies = {"127.0.0.1/32", "::1/128"};
  // The second path holds quotes, a backslash and Chinese text, so it survives only if the encoder
  // escapes what TOML requires and leaves the rest alone.
  full.Access->Rules = {
      {"/finance/", {"alice", "bob"}},
      {"/照片/\"引号\" \\ 反斜杠/", {"bob"}},
      {"/", {"alice"}},
  };
  // Has characters that need escaping too, and at 41 characters stays above the minimum of 32.
  full.Events = EventsConfig{"secret \"with\" quotes\\ and 中文, long enough"};
  full.Index.ListConcurrency = 4;
  full.Links.PresignExpiry = "1h";

  // With one table set and the other absent, this record and the next show that saving does not
  // create the missing table.
  Config access_only = ValidConfig();
  access_only.Access = UsersFileOnly();

  Config events_only = ValidConfig();
  events_only.Events = EventsConfig{kSecret32};
  return {full, access_only, events_only};
}

TEST_F(AccessConfigTest, SaveAndLoadKeepTheTables) {
  // Each pass saves over the file of the one before. After the full record, the old [events] table
  // must be gone when access_only is loaded, or the comparison fails.
  for (const Config& want : RecordsWithTables()) {
    Status s = SaveConfig(want);
    // Stops the test on failure, since the load below would otherwise read the previous record's
    // file.
    ASSERT_TRUE(s.ok()) << s.error().message();
    Result<Config> r = LoadConfig();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, want) << dir_.ReadFile("app_config/config.toml");
    // A second save of what was loaded writes the same text.
    const std::string first = dir_.ReadFile("app_config/config.toml");
    // Saves the loaded record rather than `want`, so the text must be stable across a full round
    // trip.
    ASSERT_TRUE(SaveConfig(*r).ok());
    EXPECT_EQ(dir_.ReadFile("app_config/config.toml"), first);
  }
}

// Runs without the fixture because encodeConfig and decodeConfig work on strings here and no users
// file is needed. That also allows records which LoadConfig would refuse.
TEST(AccessConfigEncodeTest, LayoutAfterTheOtherTables) {
  Config c = ValidConfig();
  c.Links.PresignExpiry = "1h";
  c.Access = UsersFileOnly();
  c.Access->TrustedProxyHeader = "X-Forwarded-User";
  c.Access->TrustedProxies = {"127.0.0.1/32", "::1/128"};
  // The rule for "/hr/" lists nobody, which is an error at load but not in the codec: it has to be
  // written as users = [] and read back as the same empty list.
  c.Access->Rules = {{"/finance/", {"alice", "bob"}}, {"/hr/", {}}};
  c.Events = EventsConfig{kSecret32};
  Result<std::string> text = encodeConfig(c);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Compares the whole text, which fixes the order of the tables, the two-space indent of their
  // keys and the blank line between them. Each rule gets its own [[access.rule]] header, placed
  // after the plain keys of [access].
  EXPECT_EQ(*text, std::string(kCredentials) +
                       "Prefix = \"\"\nCustomDomain = \"\"\n\n"
                       "[webserver]\n  address = \"127.0.0.1:8888\"\n\n"
                       "[links]\n  presign_expiry = \"1h\"\n\n"
                       "[access]\n  users_file = \"app_config/users.htpasswd\"\n"
                       "  trusted_proxy_header = \"X-Forwarded-User\"\n"
                       "  trusted_proxies = [\"127.0.0.1/32\", \"::1/128\"]\n\n"
                       "[[access.rule]]\n  path = \"/finance/\"\n  users = [\"alice\", \"bob\"]\n\n"
                       "[[access.rule]]\n  path = \"/hr/\"\n  users = []\n\n"
                       "[events]\n  secret = \"" +
                       kSecret32 + "\"\n");
  // What decodes from the text is the record, a rule without users included.
  Result<Config> back = decodeConfig(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, c);

  // An empty [access] and [events] are still tables, kept as such.
  Config empty = ValidConfig();
  // emplace() makes the table present with default values; left alone, the optional would be empty
  // and no header would be written.
  empty.Access.emplace();
  empty.Events.emplace();
  text = encodeConfig(empty);
  ASSERT_TRUE(text.ok());
  // users_file and secret are written even when empty, whereas an empty proxy header, proxy list
  // and rule list leave no line at all.
  EXPECT_TRUE(text->ends_with("\n[access]\n  users_file = \"\"\n\n[events]\n  secret = \"\"\n"))
      << *text;
  // An optional holding an empty table is not equal to one holding nothing, so this fails if
  // decoding drops either table.
  EXPECT_EQ(*decodeConfig(*text), empty);
}

// Goes from text to record and back, so a configuration that uses neither table must come out byte
// for byte as it went in.
TEST(AccessConfigEncodeTest, AbsentTablesWriteTodaysText) {
  // allowed_hosts = [] is part of the check: a list given as empty must be written again and not
  // treated as absent.
  const std::string today = std::string(kCredentials) +
                            "Prefix = \"\"\nCustomDomain = \"\"\n\n"
                            "[webserver]\n  address = \"127.0.0.1:8888\"\n"
                            "  allowed_hosts = []\n\n[index]\n  list_concurrency = 2\n";
  Result<Config> decoded = decodeConfig(today);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  // Absent must mean no value, not a table with empty fields, which the encoder would write out.
  EXPECT_FALSE(decoded->Access.has_value());
  EXPECT_FALSE(decoded->Events.has_value());
  EXPECT_EQ(*encodeConfig(*decoded), today);
}

TEST(AccessConfigEncodeTest, RefusesTextThatIsNotUtf8NamingTheSetting) {
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and not a continuation
  // byte, so the text is invalid.
  const std::string bad = "bad \xc3\x28";
  const struct {
    std::function<void(Config&)> edit;
    std::string want;
  } cases[] = {
      {[&](Config& c) { c.Access->UsersFile = bad; }, "access.users_file"},
      {[&](Config& c) { c.Access->TrustedProxyHeader = bad; }, "access.trusted_proxy_header"},
      {[&](Config& c) {
         // The bad entry is the second one, yet the message names only the list, without an index.
         c.Access->TrustedProxies = {"::1", bad};
       },
       "access.trusted_proxies"},
      {[&](Config& c) {
         // For rules the message does carry the index, counted from zero: the second rule is
         // access.rule[1].
         c.Access->Rules = {{"/a/", {"bob"}}, {bad, {"bob"}}};
       },
       "access.rule[1].path"},
      {[&](Config& c) {
         // The rule is numbered but the user within it is not.
         c.Access->Rules = {{"/a/", {"bob", bad}}};
       },
       "access.rule[0].users"},
      {[&](Config& c) { c.Events = EventsConfig{kSecret32 + bad}; }, "events.secret"},
  };
  for (const auto& c : cases) {
    Config config = ValidConfig();
    // Set before the edit runs, because most edits reach through c.Access, which must hold a value
    // by then.
    config.Access = UsersFileOnly();
    c.edit(config);
    Result<std::string> text = encodeConfig(config);
    // Stops here if the text was encoded after all, as the next line needs an error to read.
    ASSERT_FALSE(text.ok()) << c.want;
    // An exact match, so the message names the setting and leaves out the unreadable value.
    EXPECT_EQ(text.error().message(), c.want + ": 不是有效的 UTF-8 文本");
  }
}

}  // namespace
}  // namespace tarnwick::config
