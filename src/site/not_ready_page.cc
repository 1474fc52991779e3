#include "site/not_ready_page.h"

#include <fmt/format.h>

#include <memory>

#include "site/html_escape.h"
#include "site/json_listing.h"
#include "site/json_writer.h"
#include "site/page_frame.h"

namespace tarnwick::site {
namespace {

constexpr std::string_view kTitle = "索引尚未就绪";
constexpr size_t kMaxCode = 64;

// A COS error code ("AccessDenied") is a short run of letters, digits, dots, dashes and
// underscores; anything else the endpoint sent there is not shown.
bool isErrorCode(std::string_view code) {
  if (code.empty() || code.size() > kMaxCode) return false;
  for (char c : code) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// "存储服务答复 HTTP 403（AccessDenied）". Only the part of the code before a blank or a colon is
// taken for it: a code ends there.
std::string describeAnswer(int status, std::string_view code) {
  std::string text = fmt::format("存储服务答复 HTTP {}", status);
  code = code.substr(0, code.find_first_of(": "));
  if (isErrorCode(code)) text += fmt::format("（{}）", code);
  return text;
}

}  // namespace

std::string VisitorReason(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::kTimedOut:
      return "列出存储桶超时";
    case ErrorKind::kServiceError:
      return describeAnswer(error.http_status(), error.service_code());
    case ErrorKind::kMalformedAnswer:
      return "存储服务的答复无法识别";
    default:
      // A request that got no answer: the network failed it, or it was called off.
      if (error.unanswered()) return "无法从存储服务取得文件列表";
      return "列出存储桶失败";
  }
}

Reply NotReadyReply(std::span<const std::string> segments, std::string_view cleanedPath, bool json,
                    std::string_view reason, std::chrono::seconds retryAfter) {
  const int64_t seconds = retryAfter.count();
  std::string out;
  if (json) {
    out.append("{\"error\": ");
    AppendJsonString(out, kTitle);
    if (!reason.empty()) {
      out.append(", \"reason\": ");
      AppendJsonString(out, reason);
    }
    out.append(", \"retry_after\": ");
    AppendJsonInteger(out, seconds);
    out.append("}\n");
  } else {
    AppendPageStart(out, segments, cleanedPath, "");
    out.append("<div class=\"table-card\"><p class=\"empty\"><b>");
    out.append(kTitle);
    out.append("</b><br>");
    if (reason.empty()) {
      out.append("正在首次列出存储桶。");
    } else {
      out.append("最近一次刷新失败：");
      AppendHtmlText(out, reason);
      out.append("。");
    }
    out.append(fmt::format("<br>请 {} 秒后刷新本页。</p></div>\n", seconds));
    out.append(kDocumentEnd);
  }
  Reply reply;
  reply.status = 503;
  reply.content_type = json ? kJsonContentType : kHtmlContentType;
  reply.retry_after = std::to_string(seconds);
  reply.cache_control = "no-store";
  reply.vary = "Accept";
  reply.body = std::make_shared<const std::string>(std::move(out));
  return reply;
}

}  // namespace tarnwick::site
