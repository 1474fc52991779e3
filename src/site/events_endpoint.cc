/*
 * Checks a post of hints and builds its JSON replies. CheckEventsPost first verifies timestamp and
 * signature over the body as received, and only then parses it and collects the keys; the first
 * failed check ends the work with a refusal that carries its kind and a finished reply. The
 * current time is passed in rather than read here.
 */
#include "site/events_endpoint.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "site/json_listing.h"
#include "utils/digest.h"
#include "utils/integer_text.h"

namespace tarnwick::site {
namespace {

constexpr std::string_view kTimestampHeader = "X-Tarnwick-Timestamp";
constexpr std::string_view kSignatureHeader = "X-Tarnwick-Signature";

std::optional<std::string> headerText(const Request& request, std::string_view name) {
  if (auto value = request.Header(name)) return std::string(*value);
  return std::nullopt;
}

Reply jsonReply(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.content_type = kJsonContentType;
  reply.cache_control = "no-store";
  reply.body = std::make_shared<const std::string>(std::move(body));
  return reply;
}

EventsCheck refused(EventsRefusal why, int status, std::string_view message) {
  EventsCheck check;
  check.refusal = why;
  // The nested braces make nlohmann build an object with one member, {"error": message}; dump
  // escapes the text.
  nlohmann::json body = {{"error", message}};
  check.reply = jsonReply(status, body.dump() + "\n");
  return check;
}

bool signedRight(const EventsPost& post, std::string_view secret,
                 std::chrono::system_clock::time_point now) {
  if (!post.timestamp || !post.signature) return false;
  const auto seconds =
      utils::ParseInteger<int64_t>(*post.timestamp, {.signs = utils::Signs::kNone});
  if (!seconds) return false;
  const int64_t at =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The window is open to both sides, since the notifier's clock may run ahead or behind; a
  // timestamp exactly kEventsClockSkew away still passes.
  if (*seconds > at + kEventsClockSkew.count() || *seconds < at - kEventsClockSkew.count()) {
    return false;
  }
  // The header's own text is signed, not the parsed number. Timestamp 1700000000 with body
  // {"keys":["a"]} gives 1700000000.{"keys":["a"]}, so any change of spacing in the body changes
  // the signature.
  std::string message = *post.timestamp;
  message.push_back('.');
  message.append(post.body);
  const std::string want = "sha256=" + utils::HmacSha256Hex(secret, message);
  // Comparing in constant time keeps the duration from telling how much of the signature matched.
  return utils::ConstantTimeEquals(*post.signature, want);
}

}  // namespace

EventsPost EventsPostOf(const Request& request) {
  return {headerText(request, kTimestampHeader), headerText(request, kSignatureHeader),
          request.body};
}

EventsCheck CheckEventsPost(const EventsPost& post, std::string_view secret,
                            std::chrono::system_clock::time_point now) {
  if (!signedRight(post, secret, now)) {
    return refused(EventsRefusal::kSignature, 401, "签名无效或时间戳超出允许范围");
  }
  // With exceptions off, malformed JSON comes back as a discarded value, which the next test turns
  // into a 400.
  nlohmann::json body = nlohmann::json::parse(post.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object() || !body.contains("keys") ||
      !body["keys"].is_array()) {
    return refused(EventsRefusal::kBody, 400, "请求体应为 {\"keys\": [...]}");
  }
  const nlohmann::json& keys = body["keys"];
  // The message below spells the limit out, so it has to change together with kMaxEventKeys.
  if (keys.empty() || keys.size() > kMaxEventKeys) {
    return refused(EventsRefusal::kBody, 400, "keys 应含 1 到 1000 个对象键");
  }
  EventsCheck check;
  check.keys.reserve(keys.size());
  for (const nlohmann::json& key : keys) {
    if (!key.is_string() || key.get_ref<const std::string&>().empty()) {
      // One bad key refuses the whole post: the keys gathered so far go with `check`, and none is
      // queued.
      return refused(EventsRefusal::kBody, 400, "keys 的每一项应为非空字符串");
    }
    check.keys.push_back(key.get<std::string>());
  }
  return check;
}

Reply EventsAcceptedReply(size_t accepted) {
  return jsonReply(202, "{\"accepted\": " + std::to_string(accepted) + "}\n");
}

}  // namespace tarnwick::site
