// GET Bucket (List Objects version 1): page selection and the XML answers.
//
// Thread safety: pure functions over an immutable Bucket.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cos_emulator/bucket.h"

namespace tarnwick::cos_emulator {

inline constexpr int kMaxKeysLimit = 1000;

// max-keys as the service reads it: absent -> 1000, above 1000 -> 1000; nullopt when it is not a
// non-negative decimal integer.
std::optional<int> ParseMaxKeys(const std::string* value);

struct ListingRequest {
  std::string prefix;
  std::string marker;  // exclusive
  int max_keys = kMaxKeysLimit;
};

// The objects [begin, end) of one page; `truncated` when more keys with the prefix follow.
struct Page {
  size_t begin = 0;
  size_t end = 0;
  bool truncated = false;
};
Page SelectPage(const Bucket& bucket, const ListingRequest& request);

// The <ListBucketResult> document. NextMarker (the page's last key) is written on truncated pages
// unless `omit_next_marker`.
std::string ListingXml(const Bucket& bucket, std::string_view bucket_name,
                       std::string_view owner_id, const ListingRequest& request, const Page& page,
                       bool omit_next_marker);

// The COS <Error> document.
std::string ErrorXml(std::string_view code, std::string_view message, std::string_view resource,
                     std::string_view request_id, std::string_view trace_id);

// Appends `text` with & < > " ' and control characters written as XML references.
void AppendXmlEscaped(std::string& out, std::string_view text);

}  // namespace tarnwick::cos_emulator
