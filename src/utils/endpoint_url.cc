/*
 * Splits a URL into scheme, host and port, refusing anything else but trailing slashes.
 * ParseEndpointURL cuts the text at "://" and then at the first "/", "?" or "#", and separates
 * host from port by different rules for bracketed and plain hosts. The first check that fails
 * returns its error, and input quoted in an error goes through EscapeControls first.
 */
#include "utils/endpoint_url.h"

#include <fmt/format.h>

#include "utils/ascii.h"
#include "utils/control_escape.h"
#include "utils/integer_text.h"

namespace tarnwick::utils {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool validHostName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!isAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// "[...]" holding hexadecimal digits, ":" and "." (an embedded IPv4 address), at least one ":".
bool validIpv6Literal(std::string_view host) {
  // The shortest literal that passes is "[::]", four characters.
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  std::string_view inner = host.substr(1, host.size() - 2);
  if (inner.find(':') == std::string_view::npos) return false;
  for (char c : inner) {
    if (!isHex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

// The length cap refuses zero-padded text such as "000080", whose value alone would be in range.
bool validPort(std::string_view port) {
  return port.size() <= 5 &&
         ParseInteger<unsigned>(port, {.signs = Signs::kNone, .min = 1, .max = 65535}).has_value();
}

}  // namespace

std::string EndpointURL::Authority() const { return port.empty() ? host : host + ":" + port; }

std::string EndpointURL::Base() const { return scheme + "://" + Authority(); }

Result<EndpointURL> ParseEndpointURL(std::string_view text) {
  EndpointURL url;
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return Error("缺少协议 http:// 或 https://");
  url.scheme = ToLowerAscii(text.substr(0, sep));
  if (url.scheme != "http" && url.scheme != "https") {
    std::string_view scheme = text.substr(0, sep);
    if (scheme.find('@') != std::string_view::npos) return Error("不支持的协议");
    return Error(fmt::format("不支持的协议 \"{}\"", EscapeControls(scheme)));
  }
  std::string_view rest = text.substr(sep + 3);
  // When none of these characters occurs this is npos: substr(0, npos) takes all of `rest`, but
  // substr(npos) would throw, hence the separate case for `after`.
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // The text is not echoed here: it could carry a password.
  if (authority.find('@') != std::string_view::npos) return Error("地址不能包含用户名或密码");
  if (after.find_first_not_of('/') != std::string_view::npos) {
    return Error(fmt::format("\"{}\" 不是只含协议、主机和端口的地址", EscapeControls(text)));
  }

  std::string_view host = authority;
  std::string_view port;
  // Tells "host:" from "host": `port` is empty in both, but only the first must go through
  // validPort.
  bool has_port = false;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("主机名无效");
    // Keeps the brackets, so Authority can append a port unambiguously. For "[::1]:443", `close`
    // is 4, the host is "[::1]" and the tail ":443" gives port "443".
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return Error("主机名无效");
      port = tail.substr(1);
      has_port = true;
    }
    if (!validIpv6Literal(host)) return Error("主机名无效");
  } else {
    // Splits at the first colon, so an IPv6 address without brackets such as "::1" leaves an empty
    // host and is refused below.
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.empty()) return Error("缺少主机名");
    if (!validHostName(host)) return Error(fmt::format("主机名 \"{}\" 无效", EscapeControls(host)));
  }
  if (has_port && !validPort(port))
    return Error(fmt::format("端口 \"{}\" 无效", EscapeControls(port)));
  url.host = std::string(host);
  url.port = std::string(port);
  return url;
}

}  // namespace tarnwick::utils
