// Error values: a wrapping error keeps the kind and facts of its cause, and an ended context
// gives the error of its kind.
#include "utils/error.h"

#include <gtest/gtest.h>

#include <chrono>

#include "utils/context.h"

namespace tarnwick {
namespace {

TEST(ErrorTest, WrappingKeepsTheKindAndFactsOfTheCause) {
  const Error answer =
      Error::ServiceAnswer("COS 请求失败: HTTP 403, AccessDenied", 403, "AccessDenied");
  const Error unanswered = Error::Unanswered("Get \"http://h/\": reset", ErrorKind::kNetwork);
  const Error missing("no such file", ErrorKind::kNotFound);
  for (const Error& cause : {answer, unanswered, missing, Error("boom")}) {
    const Error wrapped = Wrap("outer", Wrap("列出文件失败", cause));
    EXPECT_EQ(wrapped.message(), "outer: 列出文件失败: " + cause.message());
    EXPECT_EQ(wrapped.kind(), cause.kind()) << cause.message();
    EXPECT_EQ(wrapped.IsNotFound(), cause.IsNotFound()) << cause.message();
    EXPECT_EQ(wrapped.http_status(), cause.http_status()) << cause.message();
    EXPECT_EQ(wrapped.service_code(), cause.service_code()) << cause.message();
    EXPECT_EQ(wrapped.unanswered(), cause.unanswered()) << cause.message();
  }
  EXPECT_EQ(answer.kind(), ErrorKind::kServiceError);
  EXPECT_FALSE(answer.unanswered());
  EXPECT_TRUE(unanswered.unanswered());
  EXPECT_EQ(Error("boom").kind(), ErrorKind::kOther);
  EXPECT_EQ(Error("boom").http_status(), 0);
}

TEST(ErrorTest, AnEndedContextGivesTheErrorOfItsKind) {
  utils::Context cancelled;
  cancelled.Cancel();
  const utils::Context expired = utils::Context::WithTimeout(std::chrono::seconds(0));
  utils::Context cancelledAfterItsDeadline = utils::Context::WithTimeout(std::chrono::seconds(0));
  cancelledAfterItsDeadline.Cancel();
  const struct {
    const char* name;
    utils::Context ctx;
    const char* message;
    ErrorKind kind;
  } cases[] = {
      {"cancelled", cancelled, "context canceled", ErrorKind::kCancelled},
      {"past its deadline", expired, "context deadline exceeded", ErrorKind::kTimedOut},
      {"both, as Err() tells", cancelledAfterItsDeadline, "context canceled",
       ErrorKind::kCancelled},
      {"live: work called off from outside", utils::Context(), "context canceled",
       ErrorKind::kCancelled},
  };
  for (const auto& c : cases) {
    const Error error = utils::ContextError(c.ctx);
    EXPECT_EQ(error.message(), c.message) << c.name;
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    if (c.ctx.Done()) {
      EXPECT_EQ(error.message(), c.ctx.Err()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick
