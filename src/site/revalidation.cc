/*
 * Makes entity tags from page bytes and decides whether a conditional request can be answered
 * without the page. PreconditionsOf gathers the two request headers, and NotModified weighs them
 * against the current tag and time, leaving the tag list to IfNoneMatchMatches.
 */
#include "site/revalidation.h"

#include <span>

#include "utils/digest.h"
#include "utils/time_text.h"
#include "utils/trim.h"

namespace tarnwick::site {
namespace {

// Drops the leading weak marker of an entity tag.
std::string_view opaque(std::string_view tag) {
  if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string WeakETag(std::string_view plain) {
  // Half the digest is plenty to tell two forms of a page apart.
  const utils::Sha256Digest digest = utils::Sha256(plain);
  std::string tag = "W/\"";
  utils::AppendHex(tag, std::span(digest).first<16>());
  tag.push_back('"');
  return tag;
}

Preconditions PreconditionsOf(const HeaderList& headers) {
  Preconditions preconditions;
  for (std::string_view value : headers.FindAll("If-None-Match")) {
    // The flag, not the text, tells whether a field came before. An empty first field thus leaves
    // a leading comma, which the matcher skips.
    if (preconditions.has_if_none_match) preconditions.if_none_match += ", ";
    preconditions.has_if_none_match = true;
    preconditions.if_none_match += value;
  }
  if (auto since = headers.Find("If-Modified-Since")) {
    preconditions.has_if_modified_since = true;
    preconditions.if_modified_since = std::string(*since);
  }
  return preconditions;
}

bool IfNoneMatchMatches(std::string_view ifNoneMatch, std::string_view etag) {
  std::string_view want = opaque(etag);
  std::string_view rest = ifNoneMatch;
  if (utils::TrimSpace(rest) == "*") return true;
  while (!rest.empty()) {
    rest = utils::TrimSpace(rest);
    if (rest.empty()) break;
    if (rest[0] == ',') {
      rest.remove_prefix(1);
      continue;
    }
    // Tags are compared with their quotes but without W/. For etag W/"ab" and the list W/"x",
    // "ab", the first item yields "x" with quotes, then the comma is skipped and "ab" matches.
    // Searching for the closing quote keeps a comma inside a tag from splitting it.
    size_t start = rest.starts_with("W/") ? 2 : 0;
    if (start >= rest.size() || rest[start] != '"') return false;  // malformed: no match
    size_t close = rest.find('"', start + 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(start, close - start + 1) == want) return true;
    rest.remove_prefix(close + 1);
  }
  return false;
}

bool NotModified(const Preconditions& request, std::string_view etag, SysSeconds lastModified) {
  // If-None-Match decides alone once sent, even when empty or malformed; the date is then not
  // read.
  if (request.has_if_none_match) return IfNoneMatchMatches(request.if_none_match, etag);
  if (!request.has_if_modified_since) return false;
  auto since = utils::ParseHttpDate(request.if_modified_since);
  return since && *since >= lastModified;
}

}  // namespace tarnwick::site
