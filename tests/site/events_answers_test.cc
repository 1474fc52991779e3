// The answers of POST /events: which requests they take, refused posts answered and counted, and
// an [events] whose bucket client cannot be made. (Taken hints: events_concurrency_test.cc.)
#include "site/events_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "events_test_util.h"
#include "support/blocking_lister.h"

namespace tarnwick::site {
namespace {

using testing_support::kSecret;
using testing_support::signedPost;
using testing_support::unixNow;

// A bucket no hint of these tests reaches.
class NoBucket : public core::RangeLister {
 public:
  // Each look-up returns an error, so a hint that did get this far could not be mistaken for a key
  // found or missing in a bucket.
  Status ListRange(const utils::Context&, std::string_view, std::string_view, std::string_view,
                   const core::PageSink&) const override {
    return Error("not used");
  }
  Result<core::ListPage> ListDelimitedPage(const utils::Context&, std::string_view,
                                           std::string_view, std::string_view) const override {
    return Error("not used");
  }
  Result<core::ListPage> FirstKeys(const utils::Context&, std::string_view, int) const override {
    return Error("not used");
  }
};

class EventsAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // signedPost must sign with this same secret. The rows with bad bodies depend on it: they
    // expect 400, which is reached only once the signature has passed.
    cfg_.Events = config::EventsConfig{kSecret};
    // With a lister handed in, no bucket client has to be made from the configuration. The last
    // test passes null to get the other path.
    auto events = EventsAnswers::Create(engine_, cfg_, std::make_shared<NoBucket>());
    ASSERT_TRUE(events.ok()) << events.error().message();
    events_ = std::move(*events);
  }
  // Turns a signed post into a request. The timestamp must be set, as it is read without a check,
  // while a missing signature simply leaves out its header. The parameter hides the function of
  // the same name in here.
  static Request post(std::string target, const EventsPost& signedPost) {
    Request r;
    r.method = "POST";
    r.target = std::move(target);
    r.body = signedPost.body;
    r.headers.Add("X-Tarnwick-Timestamp", *signedPost.timestamp);
    if (signedPost.signature) r.headers.Add("X-Tarnwick-Signature", *signedPost.signature);
    return r;
  }

  config::Config cfg_;
  // Neither released nor refreshed, so there is no tree. The refusals tested here do not depend on
  // one.
  core::IndexEngine engine_{std::make_shared<tarnwick::testing::BlockingLister>(), cfg_};
  std::unique_ptr<EventsAnswers> events_;
};

TEST_F(EventsAnswersTest, TakesPostsToEventsOnly) {
  Request get = post("/events", signedPost("{}"));
  // Differs from an accepted post in the method alone, so only the method can be why it is not
  // taken.
  get.method = "GET";
  const struct {
    const char* name;
    Request request;
    bool posts;
  } cases[] = {
      {"a post", post("/events", signedPost("{}")), true},
      {"with a query", post("/events?from=scf", signedPost("{}")), true},
      {"another path", post("/events/", signedPost("{}")), false},
      {"a refresh", post("/refresh", signedPost("{}")), false},
      {"a GET", get, false},
  };
  // Only method and path decide. The query is ignored, so /events?from=scf is taken, while the
  // trailing slash makes /events/ another path.
  for (const auto& c : cases) EXPECT_EQ(EventsAnswers::Posts(c.request), c.posts) << c.name;
}

TEST_F(EventsAnswersTest, RefusedPostsAreAnsweredAndCounted) {
  EventsPost unsigned_post = signedPost("{\"keys\": [\"a\"]}");
  unsigned_post.signature.reset();
  // Missing signatures and old timestamps give 401 with one shared text, so the reply does not
  // tell which of them failed. The stale row is stamped 400 seconds back, beyond the accepted
  // range. Bodies that pass the signature but hold no usable list give 400.
  const struct {
    const char* name;
    EventsPost post;
    int status;
    std::string body_part;
  } cases[] = {
      {"no signature", unsigned_post, 401, "签名无效或时间戳超出允许范围"},
      {"stale", signedPost("{\"keys\": [\"a\"]}", unixNow() - 400), 401,
       "签名无效或时间戳超出允许范围"},
      {"not JSON", signedPost("keys=a"), 400, "keys"},
      {"empty list", signedPost("{\"keys\": []}"), 400, "keys"},
      {"not a list", signedPost("{\"keys\": \"a\"}"), 400, "keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = events_->Handle(post("/events", c.post));
    EXPECT_EQ(reply.status, c.status);
    // Checked before the body is read through the pointer on the next line.
    ASSERT_NE(reply.body, nullptr);
    EXPECT_NE(reply.body->find(c.body_part), std::string::npos) << *reply.body;
  }
  // The five rows split into two refused for the signature and three for the body. The zeros show
  // that no key of a refused post was counted or queued.
  const MetricsSnapshot::Hints figures = events_->Figures();
  EXPECT_EQ(figures.posts_accepted, 0u);
  EXPECT_EQ(figures.posts_refused_signature, 2u);
  EXPECT_EQ(figures.posts_refused_body, 3u);
  EXPECT_EQ(figures.keys.keys_received, 0u);
  EXPECT_EQ(figures.pending, 0u);
}

TEST_F(EventsAnswersTest, ABucketClientThatCannotBeMadeIsAnError) {
  // A copy that keeps [events] as set up, so the endpoint is the only thing wrong.
  config::Config bad = cfg_;
  bad.Endpoint = "not a URL";
  auto events = EventsAnswers::Create(engine_, bad, nullptr);
  ASSERT_FALSE(events.ok());
  // rfind with position 0 tests for a prefix: it gives 0 only if the message begins with this
  // text. The cause follows it and is left open.
  EXPECT_EQ(events.error().message().rfind("创建 COS 客户端失败: ", 0), 0u)
      << events.error().message();
}

}  // namespace
}  // namespace tarnwick::site
