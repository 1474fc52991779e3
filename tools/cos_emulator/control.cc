/*
 * Carries out the requests that change the bucket during serving. IsControlRequest picks them out
 * by path and method, and HandleControl passes them to a single put, a single removal or a batch.
 * Input is checked in full before the LiveBucket is touched, so a request answered with 400
 * changes nothing. Each path ends in answer(), which builds the reply and completes the log line.
 */
#include "cos_emulator/control.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "utils/integer_text.h"
#include "utils/time_text.h"

namespace tarnwick::cos_emulator {
namespace {

std::optional<int64_t> parseSize(std::string_view text) {
  return utils::ParseInteger<int64_t>(text, {.signs = utils::Signs::kNone});
}

bool validTime(std::string_view text) {
  // Empty passes because it means no time was given; a batch line with a trailing tab after the
  // size is therefore the same as one without.
  return text.empty() || utils::ParseRfc3339(text).has_value();
}

Reply answer(int status, std::string_view message, std::string& log) {
  Reply reply;
  reply.status = status;
  // A 204 reply has no body, so its message, such as the counts of a batch, appears in the log
  // alone.
  if (status != 204) {
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = fmt::format("{}\n", message);
  }
  // Appends to what log already holds, giving for example " -> 404 not listed".
  fmt::format_to(std::back_inserter(log), " -> {}", status);
  if (!message.empty()) fmt::format_to(std::back_inserter(log), " {}", message);
  return reply;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
    out.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  // The rest after the last tab is a field as well, so there is at least one, and parts[0] in
  // parseLine exists even for a line without tabs.
  out.push_back(line);
  return out;
}

// One line of a batch as a change, or why it is none.
std::optional<std::string> parseLine(std::string_view line, Change& change) {
  const std::vector<std::string_view> parts = fields(line);
  if (parts[0] == "PUT" && (parts.size() == 3 || parts.size() == 4)) {
    change.kind = Change::Kind::kPut;
    auto size = parseSize(parts[2]);
    if (!size) return fmt::format("invalid size \"{}\"", parts[2]);
    change.size = *size;
    if (parts.size() == 4) {
      if (!validTime(parts[3])) return fmt::format("invalid time \"{}\"", parts[3]);
      change.last_modified = parts[3];
    }
  } else if (parts[0] == "DELETE" && parts.size() == 2) {
    change.kind = Change::Kind::kRemove;
  } else {
    return std::string("want PUT<TAB>key<TAB>size[<TAB>last-modified] or DELETE<TAB>key");
  }
  // Both accepted forms have at least two fields, so parts[1] exists here. On failure the change
  // may be half filled, and applyBatch drops it.
  if (parts[1].empty()) return std::string("empty key");
  change.key = parts[1];
  return std::nullopt;
}

Reply putObject(const Target& target, LiveBucket& bucket, int64_t now, std::string& log) {
  const std::string* key = FindParam(target.params, "key");
  const std::string* size_text = FindParam(target.params, "size");
  const std::string* time = FindParam(target.params, "last_modified");
  if (key == nullptr || key->empty()) return answer(400, "key missing or empty", log);
  // A missing size and an unreadable one both become nullopt and share one answer.
  auto size = size_text ? parseSize(*size_text) : std::nullopt;
  if (!size) return answer(400, "size must be a non-negative integer", log);
  if (time != nullptr && !validTime(*time)) {
    return answer(400, "last_modified must be an RFC 3339 time", log);
  }
  bucket.Put(*key, *size, time ? std::string_view(*time) : std::string_view(), now);
  return answer(204, "", log);
}

Reply removeObject(const Target& target, LiveBucket& bucket, std::string& log) {
  const std::string* key = FindParam(target.params, "key");
  if (key == nullptr || key->empty()) return answer(400, "key missing or empty", log);
  // A single removal of an unknown key is an error, whereas a batch just counts it as absent and
  // still answers 204.
  if (!bucket.Remove(*key)) return answer(404, "not listed", log);
  return answer(204, "", log);
}

Reply applyBatch(std::string_view body, LiveBucket& bucket, int64_t now, std::string& log) {
  std::vector<Change> changes;
  int number = 0;
  while (!body.empty()) {
    // Counts empty lines too, so the number in an error matches the line in the body as sent.
    ++number;
    size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    // The last line may lack its line break; the whole rest is then removed, which ends the loop.
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    Change change;
    if (auto problem = parseLine(line, change)) {
      return answer(400, fmt::format("line {}: {}", number, *problem), log);
    }
    changes.push_back(std::move(change));
  }
  // Reached once each line has parsed, and the changes go over in one call rather than one by one.
  const ChangeCounts counts = bucket.Apply(changes, now);
  return answer(
      204, fmt::format("put={} removed={} absent={}", counts.put, counts.removed, counts.absent),
      log);
}

}  // namespace

bool IsControlRequest(std::string_view method, std::string_view path) {
  return path == kControlPath && (method == "PUT" || method == "DELETE" || method == "POST");
}

Reply HandleControl(std::string_view method, const Target& target, std::string_view body,
                    LiveBucket& bucket, std::string& log) {
  // Read once per request, so the changes of a batch share the same time.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (method == "PUT") return putObject(target, bucket, now, log);
  if (method == "DELETE") return removeObject(target, bucket, log);
  // Any method other than PUT and DELETE lands here, so callers must ask IsControlRequest first.
  return applyBatch(body, bucket, now, log);
}

}  // namespace tarnwick::cos_emulator
