// Content negotiation of directory answers: which content coding an Accept-Encoding header asks
// for, and whether an Accept header prefers JSON to HTML.
//
// Header values are parsed as lists of comma-separated items with optional ";q=" weights
// (0 to 1, at most three decimals); a malformed weight makes its item count as q=0 so that a
// garbled header never selects a coding the client cannot read.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace tarnwick::site {

enum class ContentCoding { kIdentity, kGzip, kBrotli };

// The token sent in Content-Encoding ("br", "gzip"); empty for identity.
std::string_view CodingToken(ContentCoding coding);

// The coding of an answer to a request whose Accept-Encoding is `acceptEncoding` (empty when the
// header is absent): brotli when "br" has q > 0 (listed, or covered by "*" with q > 0 when not
// listed), else gzip likewise ("x-gzip" counts as gzip), else identity. Identity is also the answer
// when the client refuses it ("identity;q=0", "*;q=0"): an unencoded page is still better than a
// 406 nobody's browser would show.
ContentCoding ChooseCoding(std::string_view acceptEncoding);

// True when the Accept header `accept` rates application/json above text/html: each type gets the
// weight of its most specific matching range (type/subtype, then type/*, then */*), 0 when none
// matches. An absent or empty header prefers HTML.
bool PrefersJson(std::string_view accept);

}  // namespace tarnwick::site
