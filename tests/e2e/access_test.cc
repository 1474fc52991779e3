// The [access] table of `tarnwick --run` over real sockets: a users file made by htpasswd -B, Basic
// credentials, folders hidden from a user, the refusal of an address that fails too often (a
// second client address is unaffected), the trusted proxy header, the users file changed while
// serving, a bad users file refused at start, and the admin listener that needs no credentials.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/cos_emulator.h"
#include "support/eventually.h"
#include "support/htpasswd.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/tarnwick_server.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::BasicAuthorization;
using testing::CosEmulator;
using testing::EmulatorObject;
using testing::HtpasswdLine;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::TarnwickServer;
using testing::TempDir;

const std::vector<EmulatorObject> kObjects = {
    {"docs/guide.pdf", 2048}, {"secret/plan.txt", 4096}, {"readme.txt", 1023}};
const std::string kChallenge = "Basic realm=\"Tarnwick\", charset=\"UTF-8\"";
const std::string kNotFound = "404 page not found\n";
const std::string kSecond = "127.0.0.2";  // a second client address

// The users file `lines` in a directory of its own, and the [access] table that names it with
// `settings` and one rule: /secret/ is seen by `rule_users` (alice) only.
struct UsersFile {
  explicit UsersFile(const std::string& lines) { dir.WriteFile("users", lines); }
  std::string Path() const { return (dir.path() / "users").string(); }
  std::string Table(const std::string& settings = "",
                    const std::string& rule_users = "\"alice\"") const {
    return fmt::format(
        "\n[access]\n  users_file = \"{}\"\n{}\n[[access.rule]]\n"
        "  path = \"/secret/\"\n  users = [{}]\n",
        Path(), settings, rule_users);
  }
  TempDir dir;
};

HttpResponse send(const TarnwickServer& server, const std::string& path,
                  std::vector<std::string> headers = {}, const std::string& source = "",
                  const std::string& method = "GET") {
  HttpRequest request;
  request.method = method;
  request.url = server.URL(path);
  request.headers = std::move(headers);
  request.source_address = source;
  if (method == "POST") {
    request.headers.push_back(testing::kFormContentType);
    request.body = "path=%2F";
  }
  return testing::Send(request);
}

bool contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

void expectUnauthorized(const HttpResponse& r, const std::string& what) {
  EXPECT_EQ(r.status, 401) << what;
  EXPECT_EQ(r.headers.count("www-authenticate") ? r.headers.at("www-authenticate") : "", kChallenge)
      << what;
  EXPECT_TRUE(contains(r.body, "401 需要登录")) << what << ": " << r.body;
  for (const char* listed : {"readme.txt", "guide", "secret", "plan"}) {
    EXPECT_FALSE(contains(r.body, listed)) << what << " shows " << listed;
  }
}

TEST(AccessEndToEnd, CredentialsDecideWhatIsServed) {
  const UsersFile users(HtpasswdLine("alice", "alice-pw") + HtpasswdLine("bob", "bob-pw"));
  CosEmulator emulator(kObjects);
  const int admin_port = testing::FreePort();
  TarnwickServer tarnwick(
      emulator, "127.0.0.1:{}", testing::FreePort(),
      fmt::format("  admin_address = \"127.0.0.1:{}\"\n{}", admin_port, users.Table()));
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  const int listings = emulator.ListingRequests();

  // Without credentials, or with any that do not verify, nothing of the bucket is answered.
  const struct {
    std::vector<std::string> headers;
    std::string method, path;
  } refused[] = {
      {{}, "GET", "/"},
      {{}, "GET", "/docs/"},
      {{}, "GET", "/?format=json"},
      {{}, "GET", "/?q=guide"},
      {{}, "POST", "/refresh"},
      {{}, "GET", "/nothing/"},
      {{BasicAuthorization("alice", "bob-pw")}, "GET", "/"},
      {{BasicAuthorization("alice", "alice-pw ")}, "GET", "/"},
      {{BasicAuthorization("Alice", "alice-pw")}, "GET", "/"},
      {{BasicAuthorization("mallory", "alice-pw")}, "GET", "/docs/"},
      {{"Authorization: Basic !!!"}, "GET", "/"},
      {{"Authorization: Bearer alice-pw"}, "POST", "/refresh"},
  };
  for (const auto& c : refused) {
    const std::string what = fmt::format("{} {} {}", c.method, c.path, fmt::join(c.headers, ""));
    expectUnauthorized(send(tarnwick, c.path, c.headers, "", c.method), what);
  }
  EXPECT_EQ(emulator.ListingRequests(), listings) << "a refused post refreshed";

  const std::string alice = BasicAuthorization("alice", "alice-pw");
  const std::string bob = BasicAuthorization("bob", "bob-pw");
  HttpResponse aliceRoot = send(tarnwick, "/", {alice});
  EXPECT_EQ(aliceRoot.status, 200);
  for (const char* text : {"href=\"/secret/\"", "href=\"/docs/\"", "readme.txt", "共 3 个文件"}) {
    EXPECT_TRUE(contains(aliceRoot.body, text)) << text;
  }
  HttpResponse aliceSecret = send(tarnwick, "/secret/", {alice});
  EXPECT_EQ(aliceSecret.status, 200);
  EXPECT_TRUE(contains(aliceSecret.body, "plan.txt"));
  EXPECT_TRUE(contains(send(tarnwick, "/?q=plan", {alice}).body, "找到 1 个结果"));

  // To bob the folder is absent: no row, no search result, not in the totals, and its page and
  // JSON answer exactly as a folder that does not exist.
  HttpResponse bobRoot = send(tarnwick, "/", {bob});
  EXPECT_EQ(bobRoot.status, 200);
  EXPECT_TRUE(contains(bobRoot.body, "共 2 个文件")) << bobRoot.body;
  EXPECT_TRUE(contains(bobRoot.body, "readme.txt"));
  EXPECT_FALSE(contains(bobRoot.body, "secret"));
  EXPECT_FALSE(contains(send(tarnwick, "/?format=json", {bob}).body, "secret"));
  for (const std::string query : {"plan", "secret"}) {
    HttpResponse search = send(tarnwick, "/?q=" + query, {bob});
    EXPECT_TRUE(contains(search.body, "找到 0 个结果")) << query;
    EXPECT_FALSE(contains(search.body, "plan.txt")) << query;
  }
  for (const std::string suffix : {"", "?format=json", "?q=plan"}) {
    HttpResponse hidden = send(tarnwick, "/secret/" + suffix, {bob});
    HttpResponse missing = send(tarnwick, "/nothing/" + suffix, {bob});
    EXPECT_EQ(hidden.status, 404) << suffix;
    EXPECT_EQ(hidden.body, kNotFound) << suffix;
    EXPECT_EQ(hidden.body, missing.body) << suffix;
    EXPECT_EQ(hidden.headers["content-type"], missing.headers["content-type"]) << suffix;
  }
  EXPECT_EQ(send(tarnwick, "/refresh", {bob}, "", "POST").status, 303);
  EXPECT_TRUE(testing::Eventually([&] { return emulator.ListingRequests() > listings; }));

  // The admin listener asks for nothing, and counts the refusals.
  HttpResponse health = testing::Get(fmt::format("http://127.0.0.1:{}/healthz", admin_port));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.headers.count("www-authenticate"), 0u);
  HttpResponse metrics = testing::Get(fmt::format("http://127.0.0.1:{}/metrics", admin_port));
  EXPECT_EQ(metrics.status, 200);
  EXPECT_TRUE(contains(
      metrics.body,
      fmt::format("tarnwick_http_requests_total{{code=\"401\"}} {}\n", std::size(refused))))
      << metrics.body;
}

TEST(AccessEndToEnd, AnAddressThatFailsTooOftenIsRefusedAndOthersAreNot) {
  const UsersFile users(HtpasswdLine("alice", "alice-pw"));
  CosEmulator emulator(kObjects);
  const int admin_port = testing::FreePort();
  TarnwickServer tarnwick(
      emulator, "127.0.0.1:{}", testing::FreePort(),
      fmt::format("  admin_address = \"127.0.0.1:{}\"\n{}", admin_port, users.Table()));
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  const std::string alice = BasicAuthorization("alice", "alice-pw");

  // Asking without credentials is no failed attempt; ten wrong passwords are.
  for (int i = 0; i < 12; ++i) expectUnauthorized(send(tarnwick, "/"), "no credentials");
  for (int i = 1; i <= 10; ++i) {
    expectUnauthorized(
        send(tarnwick, "/", {BasicAuthorization("alice", fmt::format("guess{}", i))}),
        fmt::format("guess {}", i));
  }
  // Now this address is refused whatever it sends, the right password included.
  for (const std::vector<std::string>& headers :
       std::vector<std::vector<std::string>>{{alice}, {}, {BasicAuthorization("alice", "x")}}) {
    HttpResponse limited = send(tarnwick, "/", headers);
    EXPECT_EQ(limited.status, 429) << fmt::format("{}", fmt::join(headers, ""));
    EXPECT_EQ(limited.body, "429 登录失败次数过多，请稍后再试\n");
    const int retry = std::atoi(limited.headers["retry-after"].c_str());
    EXPECT_TRUE(retry >= 1 && retry <= 60) << limited.headers["retry-after"];
    EXPECT_FALSE(contains(limited.body, "readme.txt"));
  }
  // Another client address is served as before, and so is the admin listener.
  HttpResponse other = send(tarnwick, "/", {alice}, kSecond);
  EXPECT_EQ(other.status, 200) << other.error;
  EXPECT_TRUE(contains(other.body, "readme.txt"));
  expectUnauthorized(send(tarnwick, "/", {BasicAuthorization("alice", "x")}, kSecond),
                     "a wrong password from the second address");
  EXPECT_EQ(testing::Get(fmt::format("http://127.0.0.1:{}/healthz", admin_port)).status, 200);
}

TEST(AccessEndToEnd, TrustedProxyHeaderCountsOnlyFromTrustedAddresses) {
  const UsersFile users(HtpasswdLine("alice", "alice-pw") + HtpasswdLine("bob", "bob-pw"));
  CosEmulator emulator(kObjects);
  // dave is known to the proxy only: a rule may name him.
  TarnwickServer tarnwick(emulator, "127.0.0.1:{}", testing::FreePort(),
                          users.Table("  trusted_proxy_header = \"X-Forwarded-User\"\n"
                                      "  trusted_proxies = [\"127.0.0.1/32\"]\n",
                                      "\"alice\", \"dave\""));
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();

  const struct {
    std::string source;
    std::vector<std::string> headers;
    long status;
    bool secret;  // the secret folder's row is shown
  } cases[] = {
      {"", {"X-Forwarded-User: dave"}, 200, true},
      {"", {"X-Forwarded-User: bob"}, 200, false},
      {"", {"x-forwarded-user: alice"}, 200, true},
      // The proxy's word comes before the credentials it passes on.
      {"", {"X-Forwarded-User: bob", BasicAuthorization("alice", "alice-pw")}, 200, false},
      {"", {}, 401, false},
      // From an address not trusted the header neither identifies nor overrides credentials.
      {kSecond, {"X-Forwarded-User: dave"}, 401, false},
      {kSecond, {"X-Forwarded-User: alice"}, 401, false},
      {kSecond, {"X-Forwarded-User: alice", BasicAuthorization("bob", "bob-pw")}, 200, false},
      {kSecond, {BasicAuthorization("alice", "alice-pw")}, 200, true},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("from {}: {}", c.source.empty() ? "127.0.0.1" : c.source,
                                         fmt::join(c.headers, ", "));
    HttpResponse root = send(tarnwick, "/", c.headers, c.source);
    if (c.status == 401) {
      expectUnauthorized(root, what);
      continue;
    }
    EXPECT_EQ(root.status, c.status) << what << root.error;
    EXPECT_TRUE(contains(root.body, "readme.txt")) << what;
    EXPECT_EQ(contains(root.body, "href=\"/secret/\""), c.secret) << what;
    HttpResponse secret = send(tarnwick, "/secret/", c.headers, c.source);
    EXPECT_EQ(secret.status, c.secret ? 200 : 404) << what;
    EXPECT_EQ(contains(secret.body, "plan.txt"), c.secret) << what;
  }
}

TEST(AccessEndToEnd, UsersFileChangedWhileServingIsReadAgain) {
  const UsersFile users(HtpasswdLine("alice", "old-pw"));
  CosEmulator emulator(kObjects);
  TarnwickServer tarnwick(emulator, "127.0.0.1:{}", testing::FreePort(), users.Table());
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  const std::string oldAlice = BasicAuthorization("alice", "old-pw");
  const std::string carol = BasicAuthorization("carol", "carol-pw");
  ASSERT_EQ(send(tarnwick, "/secret/", {oldAlice}).status, 200);
  expectUnauthorized(send(tarnwick, "/", {carol}), "carol before she is added");

  // carol is added first, then alice's password changes: once alice's old password (verified and
  // remembered) stops working, the file has been read again with both changes. Polling with it
  // fails once at most, far from the limit of failed attempts.
  const auto changed = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::HtpasswdSet(users.Path(), "carol", "carol-pw"));
  ASSERT_TRUE(testing::HtpasswdSet(users.Path(), "alice", "new-pw"));
  long status = 0;
  EXPECT_TRUE(
      testing::Eventually([&] { return (status = send(tarnwick, "/", {oldAlice}).status) != 200; },
                          std::chrono::seconds(10)))
      << "the changed users file was not read again";
  EXPECT_EQ(status, 401);
  EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::seconds(10));
  HttpResponse carolRoot = send(tarnwick, "/", {carol});
  EXPECT_EQ(carolRoot.status, 200);
  EXPECT_TRUE(contains(carolRoot.body, "readme.txt"));
  EXPECT_FALSE(contains(carolRoot.body, "secret")) << "the rule names alice only";
  EXPECT_EQ(send(tarnwick, "/secret/", {carol}).body, kNotFound);
  HttpResponse secret = send(tarnwick, "/secret/", {BasicAuthorization("alice", "new-pw")});
  EXPECT_EQ(secret.status, 200);
  EXPECT_TRUE(contains(secret.body, "plan.txt"));
  EXPECT_TRUE(contains(tarnwick.File("logs/index.log"), "已重新读取用户文件"))
      << tarnwick.File("logs/index.log");
}

TEST(AccessEndToEnd, BadUsersFileRefusesTheStartNamingTheLine) {
  const std::string alice = HtpasswdLine("alice", "alice-pw");
  const std::string bob = HtpasswdLine("bob", "bob-pw");
  // What htpasswd writes without -B: an MD5 (apr1) or SHA-1 hash, not taken.
  const std::string md5 = HtpasswdLine("bob", "bob-pw", {"-m"});
  const std::string sha1 = HtpasswdLine("bob", "bob-pw", {"-s"});
  const struct {
    std::string lines, message;
  } cases[] = {
      {"# made by htpasswd\n" + alice + md5, "第 3 行: 不是 bcrypt 哈希"},
      {alice + "\n" + sha1, "第 3 行: 不是 bcrypt 哈希"},
      {alice + bob + "carol\n", "第 3 行: 应为 \"用户名:哈希\""},
      {alice + "\n\n" + alice, "第 4 行: 用户名与第 1 行重复"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const UsersFile users(c.lines);
    TempDir dir;
    dir.WriteFile("app_config/config.toml",
                  fmt::format("SecretId = \"{}\"\nSecretKey = \"{}\"\nBucket = \"{}\"\n"
                              "Region = \"{}\"\nEndpoint = \"http://127.0.0.1:1\"\n\n[webserver]\n"
                              "  address = \"127.0.0.1:{}\"\n{}",
                              testing::kEmulatorSecretId, testing::kEmulatorSecretKey,
                              testing::kEmulatorBucket, testing::kEmulatorRegion,
                              testing::FreePort(), users.Table()));
    testing::ProcessOptions options;
    options.cwd = dir.str();
    options.env["TMPDIR"] = dir.str();
    testing::RunResult run =
        testing::RunProgram({TARNWICK_BIN, "--run"}, options, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "❌ 配置加载失败")) << run.out;
    EXPECT_TRUE(contains(run.out, c.message)) << run.out;
    // A line is named by its number only: no hash is shown.
    for (const std::string& line : {alice, bob, md5, sha1}) {
      const std::string hash = line.substr(line.find(':') + 1, 20);
      EXPECT_FALSE(contains(run.out + run.err, hash)) << hash;
    }
  }
}

}  // namespace
}  // namespace tarnwick
