#include "utils/ip_range.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string>

#include "utils/integer_text.h"

namespace tarnwick::utils {
namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

struct Address {
  bool v4 = true;
  std::array<uint8_t, 16> bytes{};  // IPv4: the first 4 bytes
};

// The address `text` as inet_pton reads it; an IPv4-mapped IPv6 address becomes its IPv4 address.
std::optional<Address> parseAddress(std::string_view text) {
  // The longest IPv6 text inet_pton takes is "ffff:...:255.255.255.255", under 46 bytes.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string z(text);
  Address out;
  if (::inet_pton(AF_INET, z.c_str(), out.bytes.data()) == 1) return out;
  if (::inet_pton(AF_INET6, z.c_str(), out.bytes.data()) != 1) return std::nullopt;
  if (std::memcmp(out.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    std::memmove(out.bytes.data(), out.bytes.data() + 12, 4);
    std::memset(out.bytes.data() + 4, 0, 12);
    return out;
  }
  out.v4 = false;
  return out;
}

// Whether the first `prefix` bits of `a` and `b` agree.
bool samePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int prefix) {
  const int whole = prefix / 8;
  if (std::memcmp(a.data(), b.data(), static_cast<size_t>(whole)) != 0) return false;
  const int rest = prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// `bytes` with every bit beyond the first `prefix` cleared.
std::array<uint8_t, 16> masked(std::array<uint8_t, 16> bytes, int prefix) {
  for (int i = 0; i < 16; ++i) {
    const int keep = prefix - i * 8;
    if (keep >= 8) continue;
    bytes[i] &= keep <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - keep));
  }
  return bytes;
}

}  // namespace

Result<IpRange> IpRange::Parse(std::string_view text) {
  if (text.empty()) return Error("不能为空");
  const size_t slash = text.find('/');
  const std::string_view address_text = text.substr(0, slash);
  // Written as IPv6 even when it maps an IPv4 address: the length counts the IPv6 bits then.
  const bool written_v6 = address_text.find(':') != std::string_view::npos;
  std::optional<Address> address = parseAddress(address_text);
  if (!address) return Error("格式无效");
  const int max_prefix = written_v6 ? 128 : 32;
  int prefix = max_prefix;
  if (slash != std::string_view::npos) {
    std::optional<int> length = ParseInteger<int>(
        text.substr(slash + 1), {.signs = Signs::kNone, .min = 0, .max = max_prefix});
    if (!length) return Error(written_v6 ? "前缀长度应在 0-128 之间" : "前缀长度应在 0-32 之间");
    prefix = *length;
  }
  if (written_v6 && address->v4) {
    // "::ffff:a.b.c.d/n": the IPv4 range of n - 96 bits; a shorter length reaches past the
    // mapped block, into IPv6 proper, and is kept as an IPv6 range of the unmapped bytes.
    if (prefix >= 96) {
      prefix -= 96;
    } else {
      std::array<uint8_t, 16> v6{};
      std::memcpy(v6.data(), kMappedPrefix, sizeof kMappedPrefix);
      std::memcpy(v6.data() + 12, address->bytes.data(), 4);
      address = Address{.v4 = false, .bytes = v6};
    }
  }
  const std::array<uint8_t, 16> network = masked(address->bytes, prefix);
  if (network != address->bytes) {
    const int family = address->v4 ? AF_INET : AF_INET6;
    char out[INET6_ADDRSTRLEN];
    if (::inet_ntop(family, network.data(), out, sizeof out) == nullptr) return Error("格式无效");
    const int written_prefix = written_v6 && address->v4 ? prefix + 96 : prefix;
    const std::string shown = written_v6 && address->v4 ? std::string("::ffff:") + out : out;
    return Error("主机位不为零，应写作 " + shown + "/" + std::to_string(written_prefix));
  }
  return IpRange(address->v4, network, prefix);
}

bool IpRange::Contains(std::string_view address) const {
  const std::optional<Address> parsed = parseAddress(address);
  return parsed && parsed->v4 == v4_ && samePrefix(parsed->bytes, bytes_, prefix_);
}

}  // namespace tarnwick::utils
