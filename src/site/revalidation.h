// Validators of directory answers and the conditional requests that use them.
//
// An answer's entity tag is weak (the same page is served in several content codings) and derived
// from the answer's plain bytes alone, so every process serving the same tree hands out the same
// tag. Its Last-Modified is the time the tree it was rendered from was put into service, in
// seconds.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "site/header_list.h"

namespace tarnwick::site {

using SysSeconds = std::chrono::sys_seconds;

// W/"<32 hex digits>": the first 128 bits of the SHA-256 of `plain`.
std::string WeakETag(std::string_view plain);

// True when `ifNoneMatch` ("*" or a list of entity tags) matches `etag` by weak comparison
// (W/ prefixes ignored, opaque tags compared byte for byte).
bool IfNoneMatchMatches(std::string_view ifNoneMatch, std::string_view etag);

// The request headers that make a request conditional; `has_*` tell an absent header from an
// empty one.
struct Preconditions {
  bool has_if_none_match = false;
  std::string if_none_match;
  bool has_if_modified_since = false;
  std::string if_modified_since;
};

// The preconditions of a request with `headers`: repeated If-None-Match fields form one list; the
// first If-Modified-Since counts.
Preconditions PreconditionsOf(const HeaderList& headers);

// True when the answer with `etag` and `lastModified` is to be "304 Not Modified": If-None-Match
// matches; or, without If-None-Match, If-Modified-Since parses and is at or after `lastModified`.
bool NotModified(const Preconditions& request, std::string_view etag, SysSeconds lastModified);

}  // namespace tarnwick::site
