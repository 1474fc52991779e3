// Object keys as links: the key safety check and public object URLs.
//
// Thread safety: pure functions (GetFileURL also writes a warning line), safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::utils {

inline constexpr const char* kInvalidPathURL = "#invalid-path";

// False for an empty key, one containing "..", beginning with "/", containing a backslash or a
// control character (below 32, or 127).
bool IsValidKey(std::string_view key);

// Appends `segment` escaped as one URL path segment: ASCII letters, digits and - . _ ~ $ & + : = @
// stay, every other byte (the slash included) becomes %XX with upper-case hex.
void AppendEscapedPathSegment(std::string& out, std::string_view segment);
std::string EscapePathSegment(std::string_view segment);

// "https://{bucket}.cos.{region}.myqcloud.com", the values inserted as they stand.
std::string DefaultBucketEndpoint(std::string_view bucket, std::string_view region);

// The public URL of an object: custom domain (one trailing "/" removed) or, without one, the
// endpoint (the Endpoint setting when non-empty, else the bucket's default), "/", escaped key.
// A key refused by IsValidKey gives "#invalid-path" and a warning through the plain logger.
std::string GetFileURL(std::string_view key, std::string_view bucket, std::string_view region,
                       std::string_view customDomain, std::string_view endpoint = {});

}  // namespace tarnwick::utils
