// The access gate as the login answers apply it: refusals answered at once, identities admitted
// with their rights, and new credentials deferred to a check. (The checks:
// login_answers_concurrency_test.cc; the access rules over whole sites: access_test.cc.)
#include "site/login_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "site/deferred_replies.h"
#include "site_test_util.h"
#include "support/htpasswd.h"
#include "support/temp_dir.h"

namespace tarnwick::site {
namespace {

using testing_support::BodyOf;

// Cost 4, the cheapest bcrypt: the tests check logic, not cost.
constexpr const char* kUsersFile =
    "alice:$2b$04$0XkYsCtIg/q3HwpmAgK2c.oy/He7Jvv9xq03y8iSnGZvUrlK4KNWK\n";

// Builds the Authorization value of HTTP Basic: the user, a colon and the password, together in
// Base64.
std::string basic(const std::string& user, const std::string& password) {
  return "Basic " + tarnwick::testing::Base64(user + ":" + password);
}

// Admit sorts each request into one of three outcomes: a ready refusal, a deferred check of the
// password, or admission with rights. The deferred checks are only inspected here, not started, so
// no password is verified in this test.
TEST(LoginAnswersTest, TheGate) {
  tarnwick::testing::TempDir dir;
  dir.WriteFile("users", kUsersFile);
  config::AccessConfig access;
  access.UsersFile = dir.str() + "/users";
  // Only alice may see /finance/. Bob is admitted through the proxy header even though the users
  // file does not list him, but the folder stays hidden from him.
  access.Rules = {{"/finance/", {"alice"}}};
  access.TrustedProxyHeader = "X-Forwarded-User";
  access.TrustedProxies = {"127.0.0.1/32"};
  SiteOptions options;
  // Set here so that the deadline of a deferred check can be compared with it below.
  options.search_timeout = std::chrono::seconds(7);
  auto login = LoginAnswers::Create(access, options, [](const Request&) { return Answer{}; });
  ASSERT_TRUE(login.ok()) << login.error().message();

  // A nullopt leaves the header out altogether, which is not the same as sending it empty. The
  // peer defaults to the trusted proxy's address.
  auto asking = [](std::optional<std::string> authorization, std::optional<std::string> proxyUser,
                   std::string peer = "127.0.0.1") {
    Request r = testing_support::GetRequest("/");
    if (authorization) r.headers.Add("Authorization", *authorization);
    if (proxyUser) r.headers.Add("X-Forwarded-User", *proxyUser);
    r.peer = std::move(peer);
    return r;
  };
  // A wrong password belongs under kChecked as well: Admit cannot tell it from a right one before
  // the check has run.
  enum Outcome { kRefused, kChecked, kAdmitted };
  const struct {
    const char* name;
    Request request;
    Outcome outcome;
    int status;         // kRefused
    bool sees_finance;  // kAdmitted
  } cases[] = {
      {"no credentials", asking(std::nullopt, std::nullopt), kRefused, 401, false},
      {"another scheme", asking("Bearer abc", std::nullopt), kRefused, 401, false},
      {"not base64", asking("Basic !!!", std::nullopt), kRefused, 401, false},
      {"new credentials", asking(basic("alice", "alice-pw"), std::nullopt), kChecked, 0, false},
      {"wrong, but new too", asking(basic("alice", "nope"), std::nullopt), kChecked, 0, false},
      {"a trusted proxy's user", asking(std::nullopt, "alice"), kAdmitted, 0, true},
      {"a trusted proxy's other user", asking(std::nullopt, "bob"), kAdmitted, 0, false},
      {"the header from elsewhere", asking(std::nullopt, "alice", "127.0.0.2"), kRefused, 401,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginAnswers::Admission admission = (*login)->Admit(c.request);
    EXPECT_EQ(admission.admitted, c.outcome == kAdmitted);
    switch (c.outcome) {
      case kRefused:
        // Both this and the pointer checks in the other cases are ASSERTs, because the lines after
        // them dereference what they test.
        ASSERT_TRUE(admission.instead.reply.has_value());
        EXPECT_EQ(admission.instead.reply->status, c.status);
        EXPECT_EQ(admission.instead.reply->www_authenticate,
                  "Basic realm=\"Tarnwick\", charset=\"UTF-8\"");
        EXPECT_NE(BodyOf(*admission.instead.reply).find("401 需要登录"), std::string::npos);
        break;
      case kChecked:
        ASSERT_NE(admission.instead.deferred, nullptr) << "bcrypt runs off the calling thread";
        EXPECT_TRUE(admission.instead.deferred->Sheddable());
        EXPECT_EQ(admission.instead.deferred->Deadline(), options.search_timeout);
        // A check that runs out of time answers like a full queue, with the busy reply and 503,
        // and not with a 401 that would call the password wrong.
        EXPECT_EQ(BodyOf(admission.instead.deferred->TimedOut()), BodyOf(BusyReply()));
        EXPECT_EQ(admission.instead.deferred->TimedOut().status, 503);
        break;
      case kAdmitted:
        ASSERT_NE(admission.rights, nullptr);
        // HidesFolder is the opposite of the column, hence the negation: for bob it returns true,
        // which matches sees_finance being false.
        EXPECT_EQ(!admission.rights->HidesFolder("/finance/"), c.sees_finance);
        break;
    }
  }
}

// Create has to fail when the users file cannot be read, so the problem shows up at setup and not
// at the first login.
TEST(LoginAnswersTest, AnUnreadableUsersFileIsAnError) {
  config::AccessConfig access;
  access.UsersFile = "/nonexistent/users";
  auto login = LoginAnswers::Create(access, {}, [](const Request&) { return Answer{}; });
  ASSERT_FALSE(login.ok());
  // rfind with position 0 can match only at the very start, so this tests for a prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(login.error().message().rfind("读取访问控制设置失败: ", 0), 0u)
      << login.error().message();
}

}  // namespace
}  // namespace tarnwick::site
