// GET Bucket (List Objects version 1): page selection and the XML answers.
//
// Thread safety: pure functions; a page is selected and written under one LiveBucket::Reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos_emulator/bucket.h"
#include "cos_emulator/live_bucket.h"

namespace tarnwick::cos_emulator {

inline constexpr int kMaxKeysLimit = 1000;

// max-keys as the service reads it: absent -> 1000, above 1000 -> 1000; nullopt when it is not a
// non-negative decimal integer.
std::optional<int> ParseMaxKeys(const std::string* value);

struct ListingRequest {
  std::string prefix;
  std::string marker;     // exclusive
  std::string delimiter;  // empty: none
  int max_keys = kMaxKeysLimit;
};

// One page: the listed objects (in key order; views valid while the Reader they came from lives)
// and, with a delimiter, the common prefixes; `truncated` when more entries with the prefix
// follow; `last` is the page's last key or common prefix (the NextMarker).
struct Page {
  std::vector<ObjectView> contents;
  std::vector<std::string> common_prefixes;
  bool truncated = false;
  std::string last;
};
// With a delimiter, every key whose remainder after the prefix holds it is rolled up into one
// common prefix (the prefix up to and including the first delimiter after it), counted once
// against max-keys in key order; keys under a common prefix the marker lies in are skipped, so a
// listing continued from a common prefix does not repeat it.
Page SelectPage(const LiveBucket::Reader& bucket, const ListingRequest& request);

// The <ListBucketResult> document. NextMarker (the page's last key or common prefix) is written on
// truncated pages unless `omit_next_marker`; Delimiter and CommonPrefixes only with a delimiter.
std::string ListingXml(std::string_view bucket_name, std::string_view owner_id,
                       const ListingRequest& request, const Page& page, bool omit_next_marker);

// The COS <Error> document.
std::string ErrorXml(std::string_view code, std::string_view message, std::string_view resource,
                     std::string_view request_id, std::string_view trace_id);

// Appends `text` with & < > " ' and control characters written as XML references.
void AppendXmlEscaped(std::string& out, std::string_view text);

}  // namespace tarnwick::cos_emulator
