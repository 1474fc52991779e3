// Checks of a request's header that the HTTP parser leaves to the server: message framing
// (Transfer-Encoding, Host) and where a refresh form was posted from.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::site {

struct HeaderProblem {
  int status = 400;
  std::string message;  // the plain-text answer, e.g. "400 Bad Request"
};

// A request whose body length is ambiguous or whose host is not stated is refused before its
// body is read, so that no part of it can be taken for a request of its own:
// - Transfer-Encoding other than exactly "chunked" (one token, in any case): 400 when "chunked" is
//   there but not the last or not the only coding, otherwise 501 (a coding this server cannot
//   decode);
// - an HTTP/1.1 request without a Host header or with more than one: 400.
// `transfer_encodings` holds the value of every Transfer-Encoding header, in order.
std::optional<HeaderProblem> CheckFraming(unsigned version,
                                          const std::vector<std::string_view>& transfer_encodings,
                                          size_t host_headers);

// True when a POST /refresh comes from another site's page: its Origin names another origin than
// the request's Host (or is "null"), or Sec-Fetch-Site says "cross-site". Requests without either
// header (curl, scripts) are not refused.
bool IsCrossSiteRequest(std::optional<std::string_view> origin, std::string_view sec_fetch_site,
                        std::string_view host);

}  // namespace tarnwick::site
