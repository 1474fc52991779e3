// What visitors are told of a failed refresh: the kind of failure, decided on the error's kind and
// facts, never on its text; for errors made as the COS client, the engine and the scheduler make
// them, and for real failures of the engine against the emulator.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/cos/list_response.h"
#include "core/cos/request_error.h"
#include "core/engine.h"
#include "site/not_ready_page.h"
#include "support/cos_emulator.h"
#include "support/eventually.h"
#include "support/process.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::site {
namespace {

using core::ErrorAnswer;
using core::ParseListBucketResult;
using core::RequestError;

constexpr const char* kBucketURL =
    "https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com/?max-keys=1000";

// The engine's failed refresh: "列出文件失败: <the listing's error>".
Error listingFailed(const Error& cause) { return Wrap("列出文件失败", cause); }

Error malformedPage(std::string_view body) {
  auto page = ParseListBucketResult(body);
  return page.ok() ? Error("the page was read") : page.error();
}

TEST(VisitorReasonTest, EveryKindOfFailureInVisitorsWords) {
  utils::Context cancelled;
  cancelled.Cancel();
  const utils::Context expired = utils::Context::WithTimeout(std::chrono::seconds(0));
  const struct {
    const char* name;
    Error error;
    const char* want;
  } cases[] = {
      // The service's error answers: the status and, when well formed, the code.
      {"answer with code, message and request id",
       listingFailed(ErrorAnswer(403,
                                 "<Error><Code>AccessDenied</Code><Message>Access Denied."
                                 "</Message><RequestId>NjVmZGQxYjFfOTAw</RequestId></Error>",
                                 "")),
       "存储服务答复 HTTP 403（AccessDenied）"},
      {"answer with a code alone",
       listingFailed(ErrorAnswer(404, "<Error><Code>NoSuchBucket</Code></Error>", "NjVm")),
       "存储服务答复 HTTP 404（NoSuchBucket）"},
      {"answer of a page, not an <Error>",
       listingFailed(ErrorAnswer(502, "<html>bad gateway at 10.0.0.5</html>", "")),
       "存储服务答复 HTTP 502"},
      {"answer of text", listingFailed(ErrorAnswer(503, "<b>x</b> at 10.0.0.5: y", "")),
       "存储服务答复 HTTP 503"},
      {"a code with markup is not shown",
       listingFailed(ErrorAnswer(403, "<Error><Code>&lt;b&gt;x</Code></Error>", "")),
       "存储服务答复 HTTP 403"},
      {"a code ends at a blank",
       listingFailed(ErrorAnswer(403, "<Error><Code>Access Denied</Code></Error>", "")),
       "存储服务答复 HTTP 403（Access）"},
      {"a code longer than any code is not shown",
       listingFailed(
           ErrorAnswer(400, "<Error><Code>" + std::string(65, 'A') + "</Code></Error>", "")),
       "存储服务答复 HTTP 400"},
      {"a message that reads like a time-out is still an answer",
       listingFailed(ErrorAnswer(504,
                                 "<Error><Code>GatewayTimeout</Code><Message>context deadline "
                                 "exceeded</Message></Error>",
                                 "")),
       "存储服务答复 HTTP 504（GatewayTimeout）"},
      // Requests that got no answer.
      {"host not resolved",
       listingFailed(
           RequestError(kBucketURL, Error("Could not resolve host: "
                                          "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com",
                                          ErrorKind::kNetwork))),
       "无法从存储服务取得文件列表"},
      {"request past its deadline",
       listingFailed(
           RequestError("http://10.0.0.5:9000/?max-keys=1000", utils::ContextError(expired))),
       "列出存储桶超时"},
      {"request called off",
       listingFailed(RequestError(kBucketURL, utils::ContextError(cancelled))),
       "无法从存储服务取得文件列表"},
      // The scheduler's answer to a refresh request whose own context ended first.
      {"refresh past its deadline", listingFailed(utils::ContextError(expired)), "列出存储桶超时"},
      {"refresh called off", listingFailed(utils::ContextError(cancelled)), "列出存储桶失败"},
      // Answers that are not what was asked for.
      {"page not XML", listingFailed(malformedPage("not xml")), "存储服务的答复无法识别"},
      {"page of another root", listingFailed(malformedPage("<Error/>")), "存储服务的答复无法识别"},
      {"entry without a key",
       listingFailed(malformedPage(
           "<ListBucketResult><IsTruncated>false</IsTruncated><Contents/></ListBucketResult>")),
       "存储服务的答复无法识别"},
      {"a key that reads like an answer",
       listingFailed(malformedPage("<ListBucketResult><IsTruncated>false</IsTruncated><Contents>"
                                   "<Key>COS 请求失败: HTTP 403, AccessDenied</Key><Size>x</Size>"
                                   "</Contents></ListBucketResult>")),
       "存储服务的答复无法识别"},
      {"paging that cannot go on",
       listingFailed(Error("COS 列表分页异常: 截断的页面既无 NextMarker 也无对象，无法继续",
                           ErrorKind::kMalformedAnswer)),
       "存储服务的答复无法识别"},
      // Anything else.
      {"other", listingFailed(Error("10.0.0.5 said no")), "列出存储桶失败"},
      {"other that names a request", listingFailed(Error("Get \"http://10.0.0.5/\" said no")),
       "列出存储桶失败"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisitorReason(c.error), c.want) << c.name << ": " << c.error.message();
  }
}

TEST(VisitorReasonTest, RealFailuresOfTheEngineAgainstTheEmulator) {
  const std::vector<testing::EmulatorObject> objects = {{"docs/a.txt", 1}, {"b.txt", 2}};
  const struct {
    const char* name;
    std::vector<std::string> flags = {};  // of the emulator; none started when `unreachable`
    bool unreachable = false;
    const char* secret_key = testing::kEmulatorSecretKey;
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    const char* want;
    // What the engine recorded, when not `want`: a listing whose requests all ended was called
    // off, for want of anyone waiting.
    const char* want_recorded = nullptr;
  } cases[] = {
      {.name = "refused",
       .flags = {"--fail-page", "1", "--fail-status", "403"},
       .want = "存储服务答复 HTTP 403（AccessDenied）"},
      {.name = "no such bucket",
       .flags = {"--fail-page", "1", "--fail-status", "404"},
       .want = "存储服务答复 HTTP 404（NoSuchBucket）"},
      {.name = "wrong secret key",
       .secret_key = "WrongSecretKey000000000000000000000",
       .want = "存储服务答复 HTTP 403（SignatureDoesNotMatch）"},
      {.name = "failing after every retry",
       .flags = {"--transient-failures", "4"},
       .want = "存储服务答复 HTTP 500（InternalError）"},
      {.name = "too slow",
       .flags = {"--page-delay-ms", "60000"},
       .timeout = std::chrono::milliseconds(300),
       .want = "列出存储桶超时",
       .want_recorded = "无法从存储服务取得文件列表"},
      {.name = "nothing listens", .unreachable = true, .want = "无法从存储服务取得文件列表"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<testing::CosEmulator> emulator;
    config::Config cfg;
    if (c.unreachable) {
      cfg.Endpoint = fmt::format("http://127.0.0.1:{}", testing::FreePort());
    } else {
      emulator = std::make_unique<testing::CosEmulator>(objects, c.flags);
      cfg = emulator->Config(c.secret_key);
    }
    auto engine = core::NewIndexEngine(cfg);
    ASSERT_TRUE(engine.ok()) << c.name << ": " << engine.error().message();
    const Status refreshed = (*engine)->Refresh(utils::Context::WithTimeout(c.timeout));
    ASSERT_FALSE(refreshed.ok()) << c.name;
    // What the refresh answered, and what the not-ready page reads: the engine's record, made
    // once the listing has returned (after the answer when the request's deadline ended it).
    EXPECT_EQ(VisitorReason(refreshed.error()), c.want)
        << c.name << ": " << refreshed.error().message();
    ASSERT_TRUE(testing::Eventually([&] { return (*engine)->Stats().failures == 1; })) << c.name;
    const Error recorded = (*engine)->Stats().last_failure;
    EXPECT_EQ(VisitorReason(recorded), c.want_recorded ? c.want_recorded : c.want)
        << c.name << ": " << recorded.message();
  }
}

}  // namespace
}  // namespace tarnwick::site
