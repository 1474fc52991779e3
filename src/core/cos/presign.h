// Pre-signed object links: a GET of one object authorised by the query string, so that a browser
// without credentials can download from a private bucket until the link expires.
//
// Thread safety: safe from any thread. PresignQuery keeps per-thread signing state (the signing
// key of the last secret key and key time), so the links of one page share one signing key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core {

// The query (without "?") that authorises GET of the object `key` on `host` from `start` until
// `start + validSeconds` (Unix seconds): q-sign-algorithm, q-ak, q-sign-time, q-key-time,
// q-header-list=host, q-url-param-list (empty) and q-signature, the same sha1 signature as a
// request's Authorization header over "get", "/" + key (decoded) and the host header. Values are
// percent-encoded; the ";" of the key time stays.
std::string PresignQuery(std::string_view secretId, std::string_view secretKey,
                         std::string_view host, std::string_view key, int64_t start,
                         int64_t validSeconds);

// The host (and port) of a base URL such as "https://b.cos.ap-beijing.myqcloud.com" or
// "http://127.0.0.1:9000/": what a browser sends as Host for it.
std::string_view HostOfURL(std::string_view url);

}  // namespace tarnwick::core
