// Request routing and path cleaning on arbitrary request targets. Input: method, NUL, target (a
// third field, after another NUL, is a refresh form's path value).
//
// Checked: a redirect's Location is a path of this server ("/" first, never "//" or "/\", so no
// other host) whose path part holds only bytes that are safe in a header and a URL, and following
// it does not redirect again for being non-canonical; a directory route's segments are real names
// (non-empty, no "/", never "." or ".."); the refresh redirect target obeys the same rules.
#include <string>

#include "fuzz_support.h"
#include "site/routing.h"
#include "site/url_path.h"

namespace {

using tarnwick::site::Route;
using tarnwick::site::RouteRequest;

bool safePathByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/$&+,:;=@%").find(static_cast<char>(c)) != std::string_view::npos;
}

// `location`'s path part (before any "?") is rooted, names no other host and is fully escaped.
void checkLocalLocation(std::string_view location) {
  std::string_view path = location.substr(0, location.find('?'));
  FUZZ_CHECK(!path.empty() && path[0] == '/');
  FUZZ_CHECK(!path.starts_with("//") && !path.starts_with("/\\"));
  for (char c : path) FUZZ_CHECK(safePathByte(static_cast<unsigned char>(c)));
}

// Following a redirect to `location` must not ask for another canonical-path redirect.
void checkNoRedirectLoop(std::string_view method, std::string_view location) {
  Route again = RouteRequest(method, location.substr(0, location.find('?')));
  FUZZ_CHECK(!(again.kind == Route::Kind::kReply && again.reply.status == 301));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fields = tarnwick::fuzz::SplitFields(tarnwick::fuzz::AsText(data, size), 3);
  const std::string_view method = fields[0];
  const std::string_view target = fields[1];

  Route route = RouteRequest(method, target);
  switch (route.kind) {
    case Route::Kind::kReply:
      if (route.reply.status == 301 || route.reply.status == 308) {
        checkLocalLocation(route.reply.location);
        checkNoRedirectLoop(method, route.reply.location);
      } else {
        FUZZ_CHECK(route.reply.location.empty());
      }
      break;
    case Route::Kind::kDirectory:
      FUZZ_CHECK(!route.cleaned_path.empty() && route.cleaned_path[0] == '/');
      for (const std::string& segment : route.segments) {
        FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..");
        FUZZ_CHECK(segment.find('/') == std::string::npos);
      }
      FUZZ_CHECK(route.segments.empty() == (route.cleaned_path == "/"));
      break;
    case Route::Kind::kRefresh:
      FUZZ_CHECK(method == "POST");
      break;
  }

  const std::string back = tarnwick::site::RefreshRedirectTarget(fields[2]);
  checkLocalLocation(back);
  FUZZ_CHECK(back.find('?') == std::string::npos);
  checkNoRedirectLoop("GET", back);

  const std::string canonical = tarnwick::site::CanonicalPath(fields[2]);
  FUZZ_CHECK(tarnwick::site::CanonicalPath(canonical) == canonical);
  return 0;
}
