// Request routing: from a method and a raw request target to an answer or a handler's input.
//
// Routing is pure (no sockets, no engine) so that every redirect and error rule is testable on its
// own. Order of checks: a non-canonical path (repeated slashes, "." or ".." segments) is answered
// with 301 to the canonical path, query kept, before any route is chosen; then "/refresh" (exact)
// goes to the refresh route and every other path to the directory route.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::site {

inline constexpr const char* kTextContentType = "text/plain; charset=utf-8";
inline constexpr const char* kHtmlContentType = "text/html; charset=utf-8";

// The answer to one request, independent of the transport.
struct Reply {
  int status = 200;
  std::string content_type;                 // empty: no Content-Type header
  std::string location;                     // empty: no Location header
  std::shared_ptr<const std::string> body;  // may be null (empty body)
  // Headers of directory answers (200 and 304); each empty one is left out.
  std::string content_encoding;
  std::string etag;
  std::string last_modified;
  std::string cache_control;
  std::string vary;
  std::string retry_after;  // seconds, with 503 while no tree is in service; empty: none
  std::string www_authenticate;  // the challenge of a 401; empty: none
  // The body holds the brotli form of the answer and is sent decoded, `decoded_length` bytes (a
  // page kept only compressed, to a client that takes no coding).
  bool decode_brotli = false;
  uint64_t decoded_length = 0;
};

// A plain-text error: `message` + "\n" with status `status`.
Reply TextReply(int status, std::string_view message);
// A redirect to `location` (already escaped). GET requests get a short HTML body with the link.
Reply RedirectReply(int status, std::string_view location, std::string_view method);

struct Route {
  enum class Kind {
    kReply,      // answered by routing alone: `reply`
    kDirectory,  // a directory page: `cleaned_path` and `segments`
    kRefresh,    // POST /refresh: `query` holds the raw query string for the form
  };
  Kind kind = Kind::kReply;
  Reply reply;
  std::string cleaned_path;           // decoded and cleaned, "/" for the root, no trailing "/"
  std::vector<std::string> segments;  // trimmed names, outermost first; none for the root
  std::string query;                  // raw query string (without "?"), directory and refresh
};

// Routes one request. `target` is the request target as sent (origin form "/path?query", or an
// absolute URL whose path is used).
Route RouteRequest(std::string_view method, std::string_view target);

// The longest redirect target a refresh answers with (a proxy's usual header limit).
inline constexpr size_t kMaxRedirectTarget = 8 * 1024;

// The redirect target after a refresh: `value` when it is a path on this server (begins with "/",
// second character neither "/" nor "\"), otherwise "/". The result is cleaned (a trailing "/"
// kept) and escaped, ready for a Location header; one longer than kMaxRedirectTarget is "/".
std::string RefreshRedirectTarget(std::string_view value);

}  // namespace tarnwick::site
