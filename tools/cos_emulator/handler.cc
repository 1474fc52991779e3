/*
 * Answers one emulated HTTP request at a time: it parses the target, routes to a control change, a
 * listing of the root path or an object download, and returns a finished reply. One log string
 * travels through the call by reference; whichever branch answers appends its outcome, and the
 * line is written once at the end. Refusals go through a shared error builder that fills the XML
 * body, the request id and the log together. Listing requests also take a number from an atomic
 * counter, and the configured faults are chosen by comparing that number with the options.
 */
#include "cos_emulator/handler.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "cos_emulator/auth.h"
#include "cos_emulator/control.h"
#include "cos_emulator/listing.h"

namespace tarnwick::cos_emulator {
namespace {

// Bounds the memory one download can take: an object listed at 4 GiB is still served as 1048576
// bytes.
constexpr size_t kMaxObjectBody = 1 << 20;

// Both pointers refer to string literals, so a copy stays valid for the life of the process.
struct ErrorCode {
  const char* code;
  const char* message;
};

// The COS error answered for an injected failure status.
ErrorCode injectedError(int status) {
  // Only the code and message are chosen here; the caller still answers with the configured
  // status. For example, 502 falls to the default and gives InternalError, while 418 gives
  // InvalidRequest.
  switch (status) {
    case 400:
      return {"InvalidArgument", "Invalid argument."};
    case 403:
      return {"AccessDenied", "Access Denied."};
    case 404:
      return {"NoSuchBucket", "The specified bucket does not exist."};
    case 503:
      return {"ServiceUnavailable", "Please reduce your request rate."};
    default:
      if (status >= 500) return {"InternalError", "We encountered an internal error."};
      return {"InvalidRequest", "The request is invalid."};
  }
}

// Deterministic content of an object: its key repeated, cut to the listed size (at most 1 MiB).
std::string objectBody(std::string_view key, int64_t size) {
  // A negative size counts as 0 before the cast, which would otherwise turn it into a huge
  // unsigned length and yield a full 1 MiB body.
  size_t length = std::min(static_cast<size_t>(std::max<int64_t>(size, 0)), kMaxObjectBody);
  // For key "a.txt" the line is 26 bytes with its newline, so a size of 60 gives two whole lines
  // and the first 8 bytes of a third.
  std::string line = fmt::format("cos_emulator object {}\n", key);
  std::string body;
  body.reserve(length);
  while (body.size() < length) body.append(line, 0, std::min(line.size(), length - body.size()));
  return body;
}

// Expects a complete line including its newline. A failed or short write costs log text only; the
// request is answered regardless.
void writeLog(const std::string& line) {
  // One write per line so that lines from several threads never interleave.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace

// Keeps references to both arguments, so they must outlive the handler. The owner id is what
// follows the last dash of the bucket name: "my-data-1250000000" gives "1250000000", and a name
// without a dash is used whole.
Handler::Handler(const Options& options, LiveBucket& bucket) : options_(options), bucket_(bucket) {
  size_t dash = options.bucket.rfind('-');
  owner_id_ = dash == std::string::npos ? options.bucket : options.bucket.substr(dash + 1);
}

// The process id keeps ids of emulators running side by side apart, and the atomic increment keeps
// them unique between threads. Process 4660 (hex 1234) starts with "NjU0000000001234X00000001".
std::string Handler::nextRequestId() {
  uint64_t n = ++request_ids_;
  return fmt::format("NjU{:013X}X{:08X}", static_cast<uint64_t>(::getpid()), n);
}

// Besides building the reply it appends " -> status code" to the log line, so a caller that
// returns this reply must not log an outcome of its own. The trace id is the request id with a "T"
// in front.
Reply Handler::error(int status, std::string_view code, std::string_view message,
                     std::string_view resource, std::string& log) {
  Reply reply;
  reply.status = status;
  reply.content_type = "application/xml";
  reply.request_id = nextRequestId();
  reply.body =
      ErrorXml(code, message, resource, reply.request_id, fmt::format("T{}", reply.request_id));
  fmt::format_to(std::back_inserter(log), " -> {} {}", status, code);
  return reply;
}

Reply Handler::Handle(std::string_view method, std::string_view target, const Params& headers,
                      std::string_view body) {
  Target parsed = ParseTarget(target);
  std::string log = fmt::format("{} {}", method, parsed.path);
  for (const auto& [name, value] : parsed.params)
    fmt::format_to(std::back_inserter(log), " {}={}", name, value);

  // The resource named in error bodies joins the Host header, or nothing when it is absent, to the
  // target as sent: still percent-encoded, cut before the "?".
  const std::string* host = FindParam(headers, "host");
  std::string resource =
      fmt::format("{}{}", host ? *host : std::string(), target.substr(0, target.find('?')));
  Reply reply;
  // Has to be tested first: the control path also starts with "/", so its PUT, DELETE and POST
  // would otherwise reach getObject and be refused with 405.
  if (IsControlRequest(method, parsed.path)) {
    reply = HandleControl(method, parsed, body, bucket_, log);
    // HandleControl leaves the id out, as it has no access to the counter.
    reply.request_id = nextRequestId();
  } else if (parsed.path == "/") {
    reply = listObjects(method, parsed, headers, resource, log);
  } else if (parsed.path.starts_with("/")) {
    reply = getObject(method, parsed, headers, resource, log);
  } else {
    reply = error(400, "InvalidURI", "Couldn't parse the specified URI.", resource, log);
  }
  log += '\n';
  writeLog(log);
  return reply;
}

// Checks run in a fixed order: method, signature, injected faults, then parameters. A request
// refused by the first two returns early, so it is neither counted nor marked as a listing, and
// gets no delay.
Reply Handler::listObjects(std::string_view method, const Target& target, const Params& headers,
                           std::string_view resource, std::string& log) {
  if (method != "GET") {
    return error(405, "MethodNotAllowed", "The specified method is not allowed.", resource, log);
  }
  if (options_.check_signatures) {
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto failure = CheckAuthorization(options_.credentials, FindParam(headers, "authorization"),
                                      method, target.path, target.params, headers, now);
    if (failure) return error(403, failure->code, failure->message, resource, log);
  }
  // Numbers start at 1. Counting after the signature check means a refused request does not use up
  // a configured fault.
  uint64_t number = ++listing_requests_;
  Reply reply;
  // With transient_failures = 3, listings 1 and 3 get 503, listing 2 gets 500, and listing 4 is
  // the first to pass. This range wins over fail_request, so a fail_request of 2 would have no
  // effect here.
  if (number <= options_.transient_failures) {
    reply = number % 2 == 1
                ? error(503, "SlowDown", "Please reduce your request rate.", resource, log)
                : error(500, "InternalError", "We encountered an internal error.", resource, log);
  } else if (number == options_.fail_request) {
    ErrorCode injected = injectedError(options_.fail_status);
    reply = error(options_.fail_status, injected.code, injected.message, resource, log);
  } else if (FindParam(target.params, "encoding-type") != nullptr) {
    // Refused outright, because an ordinary answer would carry unencoded keys that the client
    // would then decode.
    reply = error(501, "NotImplemented", "encoding-type is not emulated.", resource, log);
  } else {
    auto max_keys = ParseMaxKeys(FindParam(target.params, "max-keys"));
    if (!max_keys) {
      reply = error(400, "InvalidArgument", "max-keys must be an integer between 0 and 1000.",
                    resource, log);
    } else {
      ListingRequest request;
      if (const std::string* prefix = FindParam(target.params, "prefix")) request.prefix = *prefix;
      if (const std::string* marker = FindParam(target.params, "marker")) request.marker = *marker;
      if (const std::string* delimiter = FindParam(target.params, "delimiter")) {
        request.delimiter = *delimiter;
      }
      request.max_keys = *max_keys;
      // One state of the bucket for the whole page: changes wait until it is written.
      const LiveBucket::Reader reader = bucket_.Read();
      Page page = SelectPage(reader, request);
      reply.status = 200;
      reply.content_type = "application/xml";
      reply.request_id = nextRequestId();
      reply.body = ListingXml(options_.bucket, owner_id_, request, page, options_.omit_next_marker);
      fmt::format_to(std::back_inserter(log), " -> 200 keys={}", page.contents.size());
      if (!request.delimiter.empty()) {
        fmt::format_to(std::back_inserter(log), " prefixes={}", page.common_prefixes.size());
      }
      if (page.truncated) log += " truncated";
    }
  }
  // Reached by successes and injected failures alike, so the delay and the mid-answer close can
  // also apply to an error reply.
  reply.listing = true;
  reply.delay_ms = options_.page_delay_ms;
  if (number == options_.close_mid_answer) {
    reply.close_mid_answer = true;
    log += " (closed mid-answer)";
  }
  return reply;
}

// Serves GET and HEAD. Any "q-" parameter in the query forces a signature check, even when objects
// are public; without one, private_objects alone decides whether the download is refused.
Reply Handler::getObject(std::string_view method, const Target& target, const Params& headers,
                         std::string_view resource, std::string& log) {
  if (method != "GET" && method != "HEAD") {
    return error(405, "MethodNotAllowed", "The specified method is not allowed.", resource, log);
  }
  // A pre-signed link carries the Authorization fields in its query; they are not signed
  // themselves, every other parameter is.
  Params signed_params;
  std::string authorization;
  // Splits the query in two while keeping its order. "q-ak=x&versionId=3&q-signature=y" becomes
  // the authorization "q-ak=x&q-signature=y" and the signed parameter versionId=3.
  for (const auto& [name, value] : target.params) {
    if (name.starts_with("q-")) {
      authorization += fmt::format("{}{}={}", authorization.empty() ? "" : "&", name, value);
    } else {
      signed_params.emplace_back(name, value);
    }
  }
  if (!authorization.empty()) {
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto failure = CheckAuthorization(options_.credentials, &authorization, method, target.path,
                                      signed_params, headers, now);
    if (failure) return error(403, failure->code, failure->message, resource, log);
  } else if (options_.private_objects) {
    return error(403, "AccessDenied", "Access Denied.", resource, log);
  }
  // Dropping the first character relies on the routing in Handle: the path starts with "/" and is
  // longer than that, so the key is never empty.
  std::string_view key = std::string_view(target.path).substr(1);
  std::string body;
  {
    // The reader lives only for this block. The body is an independent string by the time it ends,
    // so bucket changes do not wait for the rest of the reply.
    const LiveBucket::Reader reader = bucket_.Read();
    std::optional<ObjectView> object = reader.Find(key);
    if (!object) {
      return error(404, "NoSuchKey", "The specified key does not exist.", resource, log);
    }
    body = objectBody(object->key, object->size);
  }
  Reply reply;
  reply.status = 200;
  reply.content_type = "application/octet-stream";
  reply.request_id = nextRequestId();
  reply.body = std::move(body);
  // A HEAD reply still holds the full body and only sets this flag, so the log shows the same byte
  // count as for a GET.
  reply.head_only = method == "HEAD";
  fmt::format_to(std::back_inserter(log), " -> 200 bytes={}", reply.body.size());
  return reply;
}

}  // namespace tarnwick::cos_emulator
