/*
 * Decides from header values alone whether a request's framing is acceptable and whether a post
 * came from another site. CheckFraming flattens the Transfer-Encoding values into one list of
 * codings before judging it, then counts Host headers. IsCrossSiteRequest reduces Origin and Host
 * to a lower-case host and a port and compares the two.
 */
#include "site/request_checks.h"

#include "utils/ascii.h"
#include "utils/trim.h"

namespace tarnwick::site {
namespace {

// The comma-separated tokens of a header value, white space around each removed, empty ones
// (from ", ,") left out as the field syntax allows.
void appendTokens(std::string_view value, std::vector<std::string_view>& out) {
  // The tokens are views into the header value, so the caller's text must outlive `out`.
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view token = utils::TrimHeaderSpace(value.substr(0, comma));
    if (!token.empty()) out.push_back(token);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// host[:port] split, with the port defaulted; IPv6 literals keep their brackets.
struct Authority {
  std::string host;  // lower case
  std::string port;
};

// Only a colon after the closing bracket starts a port. In "[a:b]:80" the bracket is at 4 and the
// last colon at 5, so the port is "80"; in "[a:b]" the last colon is at 2, so the whole text is
// the host and the default port applies. An empty port, as in "host:", also gets the default.
Authority splitAuthority(std::string_view authority, std::string_view defaultPort) {
  Authority result;
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  std::string_view host = authority;
  std::string_view port;
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  result.host = utils::ToLowerAscii(host);
  result.port = std::string(port.empty() ? defaultPort : port);
  return result;
}

}  // namespace

std::optional<HeaderProblem> CheckFraming(unsigned version,
                                          const std::vector<std::string_view>& transfer_encodings,
                                          size_t host_headers) {
  if (!transfer_encodings.empty()) {
    std::vector<std::string_view> codings;
    for (std::string_view value : transfer_encodings) appendTokens(value, codings);
    // The header was sent but names no coding, as with ", ,".
    if (codings.empty()) return HeaderProblem{400, "400 Bad Request"};
    auto isChunked = [](std::string_view c) {
      return utils::EqualsIgnoringAsciiCase(c, "chunked");
    };
    // "chunked" anywhere but once, at the end, leaves the body's length undefined.
    for (size_t i = 0; i + 1 < codings.size(); ++i) {
      if (isChunked(codings[i])) return HeaderProblem{400, "400 Bad Request"};
    }
    // What is left here has "chunked" last or not at all: "gzip" and "gzip, chunked" get 501,
    // while "chunked, gzip" and a repeated "chunked" got 400 above.
    if (codings.size() > 1 || !isChunked(codings.back())) {
      return HeaderProblem{501, "501 Not Implemented"};
    }
  }
  // `version` is 11 for HTTP/1.1; older requests may come without a Host.
  if (version >= 11 && host_headers != 1) return HeaderProblem{400, "400 Bad Request"};
  return std::nullopt;
}

bool IsCrossSiteRequest(std::optional<std::string_view> origin, std::string_view sec_fetch_site,
                        std::string_view host) {
  if (utils::EqualsIgnoringAsciiCase(utils::TrimHeaderSpace(sec_fetch_site), "cross-site"))
    return true;
  if (!origin) return false;
  std::string_view value = utils::TrimHeaderSpace(*origin);
  const size_t scheme_end = value.find("://");
  if (scheme_end == std::string_view::npos) return true;  // "null" or nothing we can compare
  const std::string scheme = utils::ToLowerAscii(value.substr(0, scheme_end));
  std::string_view authority = value.substr(scheme_end + 3);
  if (authority.empty() || authority.find('/') != std::string_view::npos) return true;
  const std::string_view defaultPort = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  if (defaultPort.empty()) return true;
  const Authority from = splitAuthority(authority, defaultPort);
  const Authority to = splitAuthority(utils::TrimHeaderSpace(host), defaultPort);
  return from.host != to.host || from.port != to.port;
}

}  // namespace tarnwick::site
