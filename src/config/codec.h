// The TOML form of Config: decoding a file's text and encoding the canonical layout.
//
// Decoding refuses a text that nests tables or arrays deeper than kMaxTomlNesting (see
// toml_nesting.h) before parsing it. It matches each field's key exactly first, then ignoring ASCII
// letter case; keys that name no field are ignored and absent fields stay empty. A value of the
// wrong TOML type is an error. Encoding writes no comments: one `key = "value"` line per top-level
// field (Endpoint only when set), an empty line, "[webserver]" and `  address = "..."`; then each
// optional setting or table only when set: [index], [links], [access] (users_file always, the
// proxy settings when not empty, then one [[access.rule]] with its path and users per rule) and
// [events], so that a file without them is written exactly as before and one with them keeps them
// through a load and save.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "utils/error.h"

namespace tarnwick::config {

// The record held by `text`. The error carries the decoder's own message (callers add context).
Result<Config> decodeConfig(std::string_view text);

// The canonical file text of `config`. Fails only for a value that is not valid UTF-8, which TOML
// cannot hold.
Result<std::string> encodeConfig(const Config& config);

// `value` as a TOML basic string: in double quotes, with \" \\ \b \t \n \f \r and \uXXXX for the
// other control characters.
std::string quoteTomlString(std::string_view value);

}  // namespace tarnwick::config
