#include "utils/host_name.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "utils/ascii.h"
#include "utils/integer_text.h"

namespace tarnwick::utils {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The port text after ":" as a number of 1-65535.
std::optional<uint16_t> parsePort(std::string_view text) {
  if (text.size() > 5) return std::nullopt;
  return ParseInteger<uint16_t>(text, {.signs = Signs::kNone, .min = 1});
}

// "[v6]" in canonical form, or nullopt when the text inside the brackets is no IPv6 address (a
// zone, "%eth0", included: it names nothing a remote client could ask for).
std::optional<std::string> canonicalIpv6(std::string_view inner) {
  const std::string text(inner);
  in6_addr address;
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  if (::inet_ntop(AF_INET6, &address, out, sizeof out) == nullptr) return std::nullopt;
  return "[" + std::string(out) + "]";
}

// A name of non-empty labels, after the one trailing dot is taken off.
std::optional<std::string> canonicalName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.starts_with('.') || name.ends_with('.') ||
      name.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  for (char c : name) {
    if (!isNameChar(c)) return std::nullopt;
  }
  return ToLowerAscii(name);
}

}  // namespace

Result<HostName> ParseHostName(std::string_view text) {
  if (text.empty()) return Error("不能为空");
  if (text.find("://") != std::string_view::npos) return Error("不能包含协议（如 http://）");
  if (text.find_first_of("/?#") != std::string_view::npos) return Error("不能包含路径");
  for (char c : text) {
    if (isSpace(c)) return Error("不能包含空白");
  }

  HostName out;
  std::string_view host = text;
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return Error("格式无效");
    host = text.substr(0, close + 1);
    std::string_view tail = text.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return Error("格式无效");
      port = tail.substr(1);
    }
    auto canonical = canonicalIpv6(host.substr(1, host.size() - 2));
    if (!canonical) return Error("格式无效");
    out.host = std::move(*canonical);
  } else {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      // A second colon: an IPv6 address without its brackets, or worse.
      if (port->find(':') != std::string_view::npos) return Error("格式无效");
    }
    auto canonical = canonicalName(host);
    if (!canonical) return Error("格式无效");
    out.host = std::move(*canonical);
  }
  if (port) {
    out.port = parsePort(*port);
    if (!out.port) return Error("端口应在 1-65535 之间");
  }
  return out;
}

}  // namespace tarnwick::utils
