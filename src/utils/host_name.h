// A host name with an optional port as an HTTP Host header writes it ("example.com",
// "example.com:8080", "[::1]:8888"): the one parser of them, shared by the web server's check of
// the Host header and the configuration's check of [webserver] allowed_hosts, so that an entry
// accepted at load is compared with the headers in exactly its own terms.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace tarnwick::utils {

struct HostName {
  // Lower case, without the one trailing dot a fully qualified name may carry; an IPv6 literal in
  // brackets and in its canonical form ("[::1]" for "[0:0::1]"), so equal names compare equal.
  std::string host;
  std::optional<uint16_t> port;  // absent when none was written

  bool operator==(const HostName&) const = default;
};

// Parses `text`: a name or IPv4 address of ASCII letters, digits, "-", "." and "_" (no empty
// label, one trailing dot allowed), or an IPv6 literal in brackets, then optionally ":" and a port
// of 1-65535. Nothing is trimmed. The error, for a configuration message, says what is wrong:
// "不能为空", "不能包含协议（如 http://）", "不能包含路径", "不能包含空白", "端口应在 1-65535
// 之间" or "格式无效".
Result<HostName> ParseHostName(std::string_view text);

}  // namespace tarnwick::utils
