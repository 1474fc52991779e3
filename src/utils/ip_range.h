// Address ranges in CIDR form ("10.0.0.0/8", "fd00::/8", or a bare address for one host): the
// proxies whose word on who a visitor is may be trusted.
//
// IPv4 and IPv6 are kept apart: an IPv4 range holds IPv4 addresses (and their IPv4-mapped IPv6
// forms, "::ffff:a.b.c.d", which is how a dual-stack socket reports an IPv4 peer), an IPv6 range
// IPv6 addresses only. A range written in the mapped form ("::ffff:10.0.0.0/104") is the IPv4 range
// it maps ("10.0.0.0/8").
//
// Host bits set beyond the prefix ("10.0.0.1/8") are refused rather than masked: such a range is
// more often a single host written with the wrong length than a network, and trusting the whole
// network by mistake is the worse outcome. The error names the network form to write instead.
//
// Thread safety: immutable once made; pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "utils/error.h"

namespace tarnwick::utils {

class IpRange {
 public:
  // Parses "address/length" or "address" (the one host): an IPv4 address in dotted decimal and a
  // length of 0-32, or an IPv6 address (no zone, no brackets) and a length of 0-128. Nothing is
  // trimmed. The error, for a configuration message, says what is wrong: "不能为空", "格式无效",
  // "前缀长度应在 0-32 之间", "前缀长度应在 0-128 之间" or "主机位不为零，应写作 <network>".
  static Result<IpRange> Parse(std::string_view text);

  // Whether the textual address `address` (IPv4, IPv6, or IPv4-mapped IPv6, which counts as its
  // IPv4 address) lies in the range. Text that is no address lies in no range.
  bool Contains(std::string_view address) const;

  bool operator==(const IpRange&) const = default;

 private:
  IpRange(bool v4, const std::array<uint8_t, 16>& bytes, int prefix)
      : v4_(v4), bytes_(bytes), prefix_(prefix) {}

  bool v4_ = true;
  std::array<uint8_t, 16> bytes_{};  // IPv4: the first 4 bytes; host bits all zero
  int prefix_ = 0;
};

}  // namespace tarnwick::utils
