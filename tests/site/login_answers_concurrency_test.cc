// The checks of new credentials on their pool, awaited as the transport awaits them: requests with
// the same credentials share one check, the pool's queue bound answers 503, a request that holds
// is handled again, a wrong one is refused, and stopping answers the checks still waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "site/login_answers.h"
#include "site_test_util.h"
#include "support/eventually.h"
#include "support/htpasswd.h"
#include "support/pool_gate.h"
#include "support/temp_dir.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::Eventually;
using tarnwick::testing::PoolGate;
using testing_support::AwaitReply;
using testing_support::BodyOf;

// Cost 4, the cheapest bcrypt: the tests check logic, not cost.
constexpr const char* kUsersFile =
    "alice:$2b$04$0XkYsCtIg/q3HwpmAgK2c.oy/He7Jvv9xq03y8iSnGZvUrlK4KNWK\n"
    "bob:$2b$04$b8h2iIjbdpEnPbs8xdsU2elxSJXJkLu3urFYKmoLlCbqMKZzj2zXa\n";

Request asking(const std::string& user, const std::string& password) {
  Request r = testing_support::GetRequest("/");
  r.peer = "127.0.0.1";
  r.headers.Add("Authorization", "Basic " + tarnwick::testing::Base64(user + ":" + password));
  return r;
}

// The answer after a check: a deferred one of the test's, which records what it is told.
class Recorded : public Deferred {
 public:
  explicit Recorded(std::shared_ptr<std::atomic<int>> left) : left_(std::move(left)) {}
  void Start(std::function<void(Reply)> done) override { done(TextReply(200, "handled again")); }
  void Leave() override { ++*left_; }
  std::optional<std::chrono::steady_clock::duration> Deadline() const override {
    return std::nullopt;
  }
  Reply TimedOut() const override { return BusyReply(); }
  bool Sheddable() const override { return true; }

 private:
  std::shared_ptr<std::atomic<int>> left_;
};

class LoginAnswersConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("users", kUsersFile);
    config::AccessConfig access;
    access.UsersFile = dir_.str() + "/users";
    SiteOptions options;
    options.render_threads = 1;
    options.max_queued_renders = 1;
    auto login = LoginAnswers::Create(access, options, [this](const Request&) {
      ++handled_;
      Answer again;
      again.deferred = std::make_unique<Recorded>(left_);
      return again;
    });
    ASSERT_TRUE(login.ok()) << login.error().message();
    login_ = std::move(*login);
  }
  void TearDown() override { gate_.Open(); }

  // Holds the pool's one thread until gate_ opens.
  void hold() { ASSERT_TRUE(gate_.Hold(login_->Checks(), 1, true)); }
  std::unique_ptr<Deferred> checked(const Request& request) {
    LoginAnswers::Admission admission = login_->Admit(request);
    EXPECT_FALSE(admission.admitted);
    EXPECT_NE(admission.instead.deferred, nullptr);
    return std::move(admission.instead.deferred);
  }

  tarnwick::testing::TempDir dir_;
  std::atomic<int> handled_{0};
  std::shared_ptr<std::atomic<int>> left_ = std::make_shared<std::atomic<int>>(0);
  // Before the answers: the held work may still read it while they stop.
  PoolGate<LoginAnswers::CheckPool> gate_;
  std::unique_ptr<LoginAnswers> login_;
};

TEST_F(LoginAnswersConcurrencyTest, SameCredentialsShareOneCheckAndAFullQueueAnswers503) {
  hold();
  std::unique_ptr<Deferred> first = checked(asking("alice", "alice-pw"));
  std::unique_ptr<Deferred> same = checked(asking("alice", "alice-pw"));
  auto firstReply = std::make_shared<std::promise<Reply>>();
  first->Start([firstReply](Reply reply) { firstReply->set_value(std::move(reply)); });
  auto sameReply = std::make_shared<std::promise<Reply>>();
  same->Start([sameReply](Reply reply) { sameReply->set_value(std::move(reply)); });
  EXPECT_EQ(login_->Checks().Queued(), 1u) << "one check for both";
  EXPECT_EQ(login_->Checks().Waiting(), 1u + 2u);

  std::unique_ptr<Deferred> other = checked(asking("bob", "bob-pw"));
  const Reply refused = AwaitReply(*other);  // answered at once, on the calling thread
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.retry_after, "2");
  EXPECT_EQ(BodyOf(refused), "503 服务繁忙，请稍后再试\n");

  gate_.Open();
  EXPECT_EQ(BodyOf(firstReply->get_future().get()), "handled again\n");
  EXPECT_EQ(BodyOf(sameReply->get_future().get()), "handled again\n");
  EXPECT_EQ(handled_, 2) << "each request is handled again once its credentials hold";
}

TEST_F(LoginAnswersConcurrencyTest, WrongCredentialsAreRefusedAndALeavingRequestLeavesItsNext) {
  const Reply wrong = AwaitReply(*checked(asking("alice", "nope")));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.www_authenticate, "Basic realm=\"Tarnwick\", charset=\"UTF-8\"");
  EXPECT_EQ(handled_, 0);

  std::unique_ptr<Deferred> right = checked(asking("bob", "bob-pw"));
  EXPECT_EQ(AwaitReply(*right).status, 200);
  right->Leave();
  EXPECT_EQ(*left_, 1) << "the answer after the check is told the request left";
}

TEST_F(LoginAnswersConcurrencyTest, StoppingAnswersTheChecksStillWaiting) {
  hold();
  std::unique_ptr<Deferred> waiting = checked(asking("alice", "alice-pw"));
  auto reply = std::make_shared<std::promise<Reply>>();
  waiting->Start([reply](Reply r) { reply->set_value(std::move(r)); });
  login_->Stop();
  const Reply stopped = reply->get_future().get();
  EXPECT_EQ(stopped.status, 503);
  EXPECT_EQ(BodyOf(stopped), "503 服务繁忙，请稍后再试\n");
  EXPECT_EQ(handled_, 0);
}

}  // namespace
}  // namespace tarnwick::site
