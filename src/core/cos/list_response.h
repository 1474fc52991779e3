// Decoding of COS XML answers: one page of a bucket listing (<ListBucketResult>) and the service's
// error answers (<Error>).
//
// Text is taken exactly as sent after XML entity decoding: nothing is trimmed or line-normalised,
// because object keys may begin or end with blanks.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/index/file_info.h"
#include "utils/error.h"

namespace tarnwick::core {

// One decoded page of GET Bucket (List Objects).
struct ListPage {
  bool truncated = false;
  std::string next_marker;        // "" when the page has none
  std::vector<FileInfo> objects;  // every <Contents> entry in page order, folder keys included
  // Every <CommonPrefixes><Prefix> in page order (only a listing with a delimiter has them).
  std::vector<std::string> common_prefixes;
};

// Decodes a 200 answer. Fails (kMalformedAnswer, "无法解析 COS 列表响应: <why>") when the body is
// not a well-formed <ListBucketResult>, when IsTruncated is not "true" or "false", or when an entry
// lacks a Key or has no integer Size.
Result<ListPage> ParseListBucketResult(std::string_view body);

// The fields of a COS <Error> answer that are shown to users.
struct ServiceError {
  std::string code;
  std::string message;
  std::string request_id;
};

// Decodes an <Error> body; false when the body is not one.
bool ParseServiceError(std::string_view body, ServiceError* out);

// The error of a non-2xx answer (kServiceError, of the HTTP status and, when the body is a COS
// <Error>, its code as the text shows it, on one line and cut to 100 bytes). Its user-facing text
// names the status and the <Error>'s code, message and request id, or else holds a short
// single-line excerpt of the body: "COS 请求失败: HTTP 403, AccessDenied: ... (RequestId: ...)".
// `header_request_id` (x-cos-request-id) is used when the body names none.
Error ErrorAnswer(long status, std::string_view body, std::string_view header_request_id);

}  // namespace tarnwick::core
