/*
 * Translates AccessControl's decisions into HTTP replies. AccessRequestOf gathers what identifies
 * a request, and PassGate passes it to Check and returns a refusal, a wish for verification or the
 * visitor's rights.
 */
#include "site/access_gate.h"

#include <string>

namespace tarnwick::site {
namespace {

constexpr std::string_view kUnauthorizedPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1\"><title>需要登录</title></head>\n"
    "<body><h1>401 需要登录</h1><p>请使用有效的用户名和密码访问此索引。</p></body>\n"
    "</html>\n";

}  // namespace

Reply UnauthorizedReply() {
  Reply reply;
  reply.status = 401;
  reply.content_type = kHtmlContentType;
  reply.www_authenticate = kBasicChallenge;
  // Keeps the refusal out of caches, so it is not shown again after a login.
  reply.cache_control = "no-store";
  reply.body = std::make_shared<const std::string>(kUnauthorizedPage);
  return reply;
}

Reply TooManyAttemptsReply(std::chrono::seconds retryAfter) {
  Reply reply = TextReply(429, "429 登录失败次数过多，请稍后再试");
  // Whole seconds, at least 1: a wait of 0 is sent as "1", so the client is not told to retry at
  // once.
  reply.retry_after = std::to_string(std::max<long long>(1, retryAfter.count()));
  return reply;
}

AccessRequest AccessRequestOf(const AccessControl& access, const Request& request) {
  AccessRequest identity;
  identity.peer = request.peer;
  identity.authorization = request.Header(kAuthorizationHeader);
  // A proxy names one user: a request carrying the header twice names nobody.
  const std::string& proxyHeader = access.ProxyHeader();
  if (!proxyHeader.empty() && request.headers.Count(proxyHeader) == 1) {
    identity.proxy_user = request.Header(proxyHeader);
  }
  return identity;
}

GateOutcome PassGate(AccessControl& access, const AccessRequest& request,
                     AccessControl::Clock::time_point now) {
  GateOutcome outcome;
  AccessDecision decision = access.Check(request, now);
  switch (decision.kind) {
    case AccessDecision::Kind::kAllowed:
      outcome.rights = std::move(decision.rights);
      break;
    case AccessDecision::Kind::kUnauthorized:
      outcome.refusal = UnauthorizedReply();
      break;
    case AccessDecision::Kind::kLimited:
      outcome.refusal = TooManyAttemptsReply(decision.retry_after);
      break;
    case AccessDecision::Kind::kVerify:
      // The caller must act on Verify's result. After true, a new PassGate call finds the
      // remembered credentials. After false nothing was remembered, so asking again yields verify
      // once more until the limiter blocks the address.
      outcome.verify = true;
      break;
  }
  return outcome;
}

}  // namespace tarnwick::site
