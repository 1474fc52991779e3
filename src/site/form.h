// Form values of a POST request: URL-encoded or multipart body, then the query string.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::site {

// The first value of `name` in a URL-encoded text ("a=1&b=2", "+" is a blank). Pairs that do not
// decode are skipped.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name);

// The first non-file part named `name` of a multipart/form-data body with the given boundary.
std::optional<std::string> MultipartValue(std::string_view body, std::string_view boundary,
                                          std::string_view name);

// Reads the form value `name` of a POST: from an application/x-www-form-urlencoded or
// multipart/form-data body (chosen by `contentType`), else from the raw `query`. A body value
// wins, even an empty one; nullopt when neither has it.
std::optional<std::string> FormValue(std::string_view name, std::string_view query,
                                     std::string_view contentType, std::string_view body);

}  // namespace tarnwick::site
