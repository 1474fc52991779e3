/*
 * Feeds users files to the parser as text and to the reader as real files, and compares the parsed
 * users or the exact error text. Two small helpers build the input: one makes a "name:hash" line,
 * the other damages a known good hash at a chosen place without changing its length, so that a
 * case can fail for one reason alone. The parser's errors start with the line number, and the
 * reader puts the path in front of them. Failures to open or read a file have messages of their
 * own.
 */
#include "config/users_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config_test_util.h"
#include "support/temp_dir.h"

namespace tarnwick::config {
namespace {

// kAliceHash with the characters from `at` on replaced by `with`.
std::string Alter(size_t at, std::string_view with) {
  // The copy keeps its length, because as many characters go out as come in. Alter(0, "$2a$04$")
  // swaps the seven characters of version and cost and leaves the 53 after them alone.
  std::string hash = kAliceHash;
  hash.replace(at, with.size(), with);
  return hash;
}

// Nothing is checked or escaped here, so a case can pass an empty name, a tab or a broken UTF-8
// byte straight through to the parser.
std::string Line(std::string_view name, std::string_view hash) {
  return std::string(name) + ":" + std::string(hash) + "\n";
}

// An empty file is a success with no users, not an error. Users come back in file order, and one
// "\r" before the line break is dropped from the hash.
TEST(ParseUsersFileTest, GoodFiles) {
  const struct {
    const char* name;
    std::string text;
    std::vector<UserHash> want;
  } cases[] = {
      {"empty", "", {}},
      {"comments and blank lines only", "# users\n\n   \n\t\n#alice:x\n", {}},
      {"htpasswd output",
       Line("alice", kAliceHash) + Line("bob", kBobHash) + Line("carol", kCarolHash) +
           Line("dave", kDaveHash),
       {{"alice", kAliceHash}, {"bob", kBobHash}, {"carol", kCarolHash}, {"dave", kDaveHash}}},
      {"CRLF lines, no final line break",
       "alice:" + std::string(kAliceHash) + "\r\n# comment\r\n\r\nbob:" + kBobHash,
       {{"alice", kAliceHash}, {"bob", kBobHash}}},
      {"$2a$ and costs 04 and 31",
       Line("a", Alter(0, "$2a$04$")) + Line("b", Alter(0, "$2b$31$")),
       {{"a", Alter(0, "$2a$04$")}, {"b", Alter(0, "$2b$31$")}}},
      {"names of any text but controls",
       Line("张三", kAliceHash) + Line("first last", kBobHash) + Line("x@example.com", kCarolHash),
       {{"张三", kAliceHash}, {"first last", kBobHash}, {"x@example.com", kCarolHash}}},
      {"names differing in case are two users",
       Line("alice", kAliceHash) + Line("Alice", kBobHash),
       {{"alice", kAliceHash}, {"Alice", kBobHash}}},
  };
  for (const auto& c : cases) {
    Result<std::vector<UserHash>> users = ParseUsersFile(c.text);
    // Stops the test before the result is dereferenced below; the error text is only read when the
    // check fails.
    ASSERT_TRUE(users.ok()) << c.name << ": " << users.error().message();
    EXPECT_EQ(*users, c.want) << c.name;
  }
}

TEST(ParseUsersFileTest, BadLinesNamedByNumberOnly) {
  // One message covers each way a hash can be wrong: version, cost, length or alphabet. A good
  // hash has 60 characters, 7 of prefix and 53 after it, so the cases cut to 59 or extended to 61
  // fail on length. The "$2$05$" case adds a "." to get back to 60, which leaves only the prefix
  // wrong.
  const std::string kHash = "不是 bcrypt 哈希（$2y$、$2b$ 或 $2a$，费用 04-31）";
  const std::string good = Line("alice", kAliceHash);
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"no colon", "# users\n\nalice " + std::string(kAliceHash) + "\n",
       "第 3 行: 应为 \"用户名:哈希\""},
      {"empty name", good + Line("", kBobHash), "第 2 行: 用户名为空"},
      {"control in name", Line("al\tice", kAliceHash),
       "第 1 行: 用户名含有控制字符或无效的 UTF-8 文本"},
      {"invalid UTF-8 in name", Line("al\xffice", kAliceHash),
       "第 1 行: 用户名含有控制字符或无效的 UTF-8 文本"},
      {"duplicate name", good + Line("bob", kBobHash) + "\n" + Line("alice", kCarolHash),
       "第 4 行: 用户名与第 1 行重复"},
      {"empty hash", "alice:\n", "第 1 行: " + kHash},
      {"MD5 hash", "alice:$apr1$r31.....$HqJZimcKQFAMYayBlzkrA/\n", "第 1 行: " + kHash},
      {"SHA-1 hash", "alice:{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=\n", "第 1 行: " + kHash},
      {"plain password", "alice:secret\n", "第 1 行: " + kHash},
      {"$2x$ variant", Line("a", Alter(0, "$2x$")), "第 1 行: " + kHash},
      {"$2$ without letter", Line("a", std::string("$2$05$") + (kAliceHash + 7) + "."),
       "第 1 行: " + kHash},
      {"cost 03", Line("a", Alter(0, "$2y$03$")), "第 1 行: " + kHash},
      {"cost 32", Line("a", Alter(0, "$2y$32$")), "第 1 行: " + kHash},
      {"cost of one digit", Line("a", Alter(4, "5$$")), "第 1 行: " + kHash},
      {"cost not digits", Line("a", Alter(4, "1a")), "第 1 行: " + kHash},
      {"no $ after cost", Line("a", Alter(6, "x")), "第 1 行: " + kHash},
      {"52 characters", Line("a", std::string(kAliceHash).substr(0, 59)), "第 1 行: " + kHash},
      {"54 characters", Line("a", std::string(kAliceHash) + "e"), "第 1 行: " + kHash},
      {"character outside the alphabet", Line("a", Alter(30, "+")), "第 1 行: " + kHash},
      {"trailing blank", Line("a", std::string(kAliceHash) + " "), "第 1 行: " + kHash},
      {"CR inside the line", "a:" + std::string(kAliceHash) + "\r\r\n", "第 1 行: " + kHash},
      {"indented comment is a line", good + "  # note\n", "第 2 行: 应为 \"用户名:哈希\""},
  };
  for (const auto& c : cases) {
    Result<std::vector<UserHash>> users = ParseUsersFile(c.text);
    ASSERT_FALSE(users.ok()) << c.name;
    // Comparing the whole message also proves that neither the name nor the hash from the bad line
    // is quoted in it.
    EXPECT_EQ(users.error().message(), c.want) << c.name;
  }
}

TEST(ReadUsersFileTest, ReadsAndNamesThePath) {
  testing::TempDir dir;
  dir.WriteFile("users.htpasswd", Line("alice", kAliceHash));
  dir.WriteFile("bad.htpasswd", Line("alice", kAliceHash) + "bob:" + kBobHash + "x\n");
  const std::string base = dir.str() + "/";

  Result<std::vector<UserHash>> users = ReadUsersFile(base + "users.htpasswd");
  ASSERT_TRUE(users.ok()) << users.error().message();
  EXPECT_EQ(*users, (std::vector<UserHash>{{"alice", kAliceHash}}));

  users = ReadUsersFile(base + "bad.htpasswd");
  ASSERT_FALSE(users.ok());
  EXPECT_EQ(users.error().message(), "用户文件 " + base +
                                         "bad.htpasswd 第 2 行: 不是 bcrypt 哈希（$2y$、$2b$ 或 "
                                         "$2a$，费用 04-31）");
  // Searches for the hash without its "x", so quoting even the valid part of the entry would be
  // caught.
  EXPECT_EQ(users.error().message().find(kBobHash), std::string::npos);

  users = ReadUsersFile(base + "missing.htpasswd");
  ASSERT_FALSE(users.ok());
  // A missing file has its own error kind, which lets a caller tell it from a file that exists but
  // can't be read.
  EXPECT_TRUE(users.error().IsNotFound());
  EXPECT_EQ(users.error().message(), "用户文件不存在: " + base + "missing.htpasswd");

  // A directory can be opened for reading and only fails at the read, which is why the message
  // says "read" and not "open".
  users = ReadUsersFile(dir.str());
  ASSERT_FALSE(users.ok());
  EXPECT_FALSE(users.error().IsNotFound());
  EXPECT_EQ(users.error().message(), "无法读取用户文件: read " + dir.str() + ": Is a directory");

  if (::geteuid() != 0) {  // root reads any file
    // Comes last because the file is unreadable from here on.
    ASSERT_EQ(::chmod((base + "users.htpasswd").c_str(), 0), 0);
    users = ReadUsersFile(base + "users.htpasswd");
    ASSERT_FALSE(users.ok());
    EXPECT_FALSE(users.error().IsNotFound());
    EXPECT_EQ(users.error().message(),
              "无法读取用户文件: open " + base + "users.htpasswd: Permission denied");
  }
}

}  // namespace
}  // namespace tarnwick::config
