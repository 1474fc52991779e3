/*
 * Builds the text replies for deferred work that yields no page; the two 503 replies also set
 * retry_after, the 500 does not.
 */
#include "site/deferred_replies.h"

#include <fmt/format.h>

namespace tarnwick::site {

Reply RenderFailedReply(const std::string& error) {
  return TextReply(500, fmt::format("渲染页面失败: {}", error));
}

Reply BusyReply() {
  Reply reply = TextReply(503, "503 服务繁忙，请稍后再试");
  reply.retry_after = "2";
  return reply;
}

Reply SearchTimedOutReply() {
  Reply reply = TextReply(503, "503 搜索超时，请稍后再试");
  reply.retry_after = "5";
  return reply;
}

}  // namespace tarnwick::site
