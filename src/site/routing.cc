/*
 * Turns a method and a raw target into a finished reply or the input of the refresh or directory
 * handler. RouteRequest splits and decodes the target, and each later check relies on the earlier
 * ones having answered what they refuse. RefreshRedirectTarget applies the same canonical form and
 * escaping to the path a refresh returns to.
 */
#include "site/routing.h"

#include "site/html_escape.h"
#include "site/url_path.h"
#include "utils/trim.h"

namespace tarnwick::site {
namespace {

constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kMethodNotAllowed = "method not allowed";

std::string_view statusText(int status) {
  switch (status) {
    case 301:
      return "Moved Permanently";
    case 303:
      return "See Other";
    case 308:
      return "Permanent Redirect";
    default:
      return "Redirect";
  }
}

Route replyRoute(Reply reply) {
  Route route;
  route.kind = Route::Kind::kReply;
  route.reply = std::move(reply);
  return route;
}

// Splits a request target into its raw path and raw query. An absolute URL ("http://host/p?q")
// contributes its path. False when the target has no path form at all ("*", garbage).
bool splitTarget(std::string_view target, std::string_view& path, std::string_view& query) {
  if (target.empty()) return false;
  if (target[0] != '/') {
    size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
    for (char c : target.substr(0, scheme_end)) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '+' || c == '-' || c == '.';
      if (!ok) return false;
    }
    target.remove_prefix(scheme_end + 3);
    size_t path_start = target.find_first_of("/?");
    target = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
  }
  size_t q = target.find('?');
  path = target.substr(0, q);
  query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  return true;
}

}  // namespace

Reply TextReply(int status, std::string_view message) {
  Reply reply;
  reply.status = status;
  reply.content_type = kTextContentType;
  auto body = std::make_shared<std::string>(message);
  body->push_back('\n');
  reply.body = std::move(body);
  return reply;
}

Reply RedirectReply(int status, std::string_view location, std::string_view method) {
  Reply reply;
  reply.status = status;
  reply.location = std::string(location);
  // GET gets the type and the link, HEAD the type without a body, and other methods neither.
  if (method == "GET" || method == "HEAD") reply.content_type = kHtmlContentType;
  if (method == "GET") {
    // The location is escaped for a URL, not for HTML: an "&" in its query still has to be escaped
    // inside the attribute.
    reply.body = std::make_shared<std::string>("<a href=\"" + EscapeHtmlText(location) + "\">" +
                                               std::string(statusText(status)) + "</a>.\n\n");
  }
  return reply;
}

Route RouteRequest(std::string_view method, std::string_view target) {
  std::string_view raw_path, raw_query;
  if (!splitTarget(target, raw_path, raw_query))
    return replyRoute(TextReply(400, "400 Bad Request"));
  auto decoded = PercentDecode(raw_path, false);
  if (!decoded) return replyRoute(TextReply(400, "400 Bad Request"));
  const std::string& path = *decoded;

  // Non-canonical paths are redirected before any route sees them, whatever the method.
  std::string canonical = CanonicalPath(path);
  if (canonical != path) {
    // The path was decoded for the comparison and must be escaped again, whereas the query was
    // never decoded and is appended as it came.
    std::string location = EscapePath(canonical);
    if (!raw_query.empty()) {
      location += '?';
      location += raw_query;
    }
    return replyRoute(RedirectReply(301, location, method));
  }

  if (path == "/refresh") {
    if (method != "POST") return replyRoute(TextReply(405, kMethodNotAllowed));
    Route route;
    route.kind = Route::Kind::kRefresh;
    route.query = std::string(raw_query);
    return route;
  }

  // Every method but GET ends here, HEAD included.
  if (method != "GET") return replyRoute(TextReply(405, kMethodNotAllowed));
  if (path != "/" && path.back() != '/') {
    return replyRoute(RedirectReply(308, EscapePath(path + "/"), method));
  }
  std::string cleaned = CleanPath(path);
  if (cleaned.find("..") != std::string::npos) return replyRoute(TextReply(404, kNotFound));

  Route route;
  route.kind = Route::Kind::kDirectory;
  if (cleaned != "/") {
    std::string_view rest(cleaned);
    rest.remove_prefix(1);  // cleaned paths are rooted and have no trailing "/"
    // Takes one name per turn: "a/b" yields "a", then "b", and ends when no slash is left. The
    // tests come after trimming because a name such as " . " becomes "." only then; a name of
    // nothing but spaces is refused as empty.
    for (;;) {
      size_t slash = rest.find('/');
      std::string_view part = utils::TrimSpace(rest.substr(0, slash));
      if (part.empty() || part == "." || part == "..") return replyRoute(TextReply(404, kNotFound));
      route.segments.emplace_back(part);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  // Moved only after the loop, since `rest` and `part` are views into it; the segments are strings
  // of their own, and keep trimmed names where this path keeps the spaces.
  route.cleaned_path = std::move(cleaned);
  route.query = std::string(raw_query);
  return route;
}

std::string RefreshRedirectTarget(std::string_view value) {
  // Browsers read "//host" as another site's address and treat "/\" the same way, so either would
  // lead the visitor off this server.
  if (value.empty() || value[0] != '/' ||
      (value.size() >= 2 && (value[1] == '/' || value[1] == '\\'))) {
    return "/";
  }
  std::string target = EscapePath(CanonicalPath(value));
  // A target longer than a Location header may carry is not a page of ours.
  if (target.size() > kMaxRedirectTarget) return "/";
  return target;
}

}  // namespace tarnwick::site
