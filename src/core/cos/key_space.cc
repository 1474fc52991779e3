#include "core/cos/key_space.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "utils/utf8.h"

namespace tarnwick::core {
namespace {

constexpr long double kMaxRatio = 1e30L;
constexpr int kMaxDepthDifference = 128;                    // 2^128: far past kMaxRatio in any base
constexpr long double kNumberBound = 72057594037927936.0L;  // 2^56
// Growing distances after the even cuts: far past any key space.
constexpr size_t kMaxGrowing = 600;
constexpr char32_t kLastRune = 0x10FFFF;
constexpr char32_t kSurrogates = 0xD800, kSurrogateCount = 0x800;

// Characters numbered without the surrogates, so that every number is a character.
char32_t runeAt(char32_t index) { return index < kSurrogates ? index : index + kSurrogateCount; }

std::string encoded(char32_t rune) {
  std::string out;
  utils::AppendRune(out, rune);
  return out;
}

// The character (not NUL) whose encoding is the smallest one above `bytes`; none when even
// U+10FFFF's is not. UTF-8 keeps the order of the characters, so the search can halve.
std::optional<char32_t> smallestRuneAbove(std::string_view bytes) {
  char32_t lo = 1, hi = kLastRune - kSurrogateCount;  // indices, see runeAt
  if (!(encoded(runeAt(hi)) > bytes)) return std::nullopt;
  while (lo < hi) {
    const char32_t mid = lo + (hi - lo) / 2;
    if (encoded(runeAt(mid)) > bytes) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return runeAt(lo);
}

// `cut` as a marker strictly between `after` and `before`: as it is when it is valid UTF-8 without
// NUL, otherwise its bytes up to the first fault followed by the smallest character above the rest,
// or cut off there.
std::optional<std::string> markerBetween(const std::string& cut, std::string_view after,
                                         std::string_view before) {
  auto between = [&](std::string_view s) { return after < s && s < before; };
  size_t at = 0;
  while (at < cut.size()) {
    const utils::DecodedRune r = utils::DecodeRune(std::string_view(cut).substr(at));
    if (!r.valid || r.rune == 0) break;
    at += r.size;
  }
  if (at == cut.size()) return between(cut) ? std::optional<std::string>(cut) : std::nullopt;
  std::string up = cut.substr(0, at);
  if (auto rune = smallestRuneAbove(std::string_view(cut).substr(at))) {
    utils::AppendRune(up, *rune);
    if (between(up)) return up;
  }
  std::string down = cut.substr(0, at);
  if (between(down)) return down;
  return std::nullopt;
}

}  // namespace

KeyGap Scaled(const KeyGap& gap, long double factor) { return {gap.digits * factor, gap.depth}; }

std::string KeySpaceEnd(std::string_view prefix) {
  std::string end(prefix);
  end += "\xF4\x90";  // above the encoding of U+10FFFF, the last character
  return end;
}

KeySpace::KeySpace(const Alphabet& alphabet) {
  Alphabet members = alphabet;
  members.reset(0);  // NUL is no member: it reads as the lowest one
  if (members.none()) {
    members.set();
    members.reset(0);
  }
  unsigned rank = 0, highest = 1;
  for (unsigned b = 1; b < 256; ++b) {
    if (members.test(b)) {
      digit_[b] = static_cast<uint16_t>(++rank);
      byte_[rank] = static_cast<uint8_t>(b);
      highest = b;
    } else {
      digit_[b] = static_cast<uint16_t>(rank + 1);  // the next member above, or above them all
    }
  }
  digit_[0] = 1;
  base_ = rank + 2;
  byte_[rank + 1] = static_cast<uint8_t>(highest < 255 ? highest + 1 : 255);
  for (width_ = 0; top_ * base_ <= kNumberBound; ++width_) top_ *= base_;
}

void KeySpace::Learn(std::string_view key, Alphabet& alphabet) {
  for (unsigned char c : key) alphabet.set(c);
}

unsigned KeySpace::digit(std::string_view key, size_t at) const {
  return at < key.size() ? digit_[static_cast<unsigned char>(key[at])] : 0u;
}

uint64_t KeySpace::number(std::string_view key, size_t at) const {
  uint64_t value = 0;
  for (size_t i = 0; i < width_; ++i) value = value * base_ + digit(key, at + i);
  return value;
}

KeyGap KeySpace::Gap(std::string_view from, std::string_view to) const {
  if (!(from < to)) return {};
  const size_t n = std::max(from.size(), to.size());
  size_t start = 0;
  while (start < n && digit(from, start) == digit(to, start)) ++start;
  if (start == n) return {0, start};
  const uint64_t x = number(from, start), y = number(to, start);
  if (y <= x) return {0, start};
  return {static_cast<long double>(y - x), start};
}

long double KeySpace::Ratio(const KeyGap& a, const KeyGap& b) const {
  if (a.digits <= 0) return 0;
  if (b.digits <= 0) return kMaxRatio;
  const long double depth =
      std::clamp<long double>(static_cast<long double>(b.depth) - static_cast<long double>(a.depth),
                              -kMaxDepthDifference, kMaxDepthDifference);
  return std::min(kMaxRatio,
                  a.digits / b.digits * std::pow(static_cast<long double>(base_), depth));
}

// `from` moved on by `gap`: its digits read as a fraction, the gap's digits added at its depth
// (carried into the digits before). The bytes before the first digit that changes stay as they
// were; from there each digit is written as its member (a missing byte inside the key as the
// lowest one). None past the end of the key space.
std::optional<std::string> KeySpace::advance(std::string_view from, KeyGap gap) const {
  const long double precise = top_ / (static_cast<long double>(base_) * base_);
  long double digits = gap.digits;
  size_t depth = gap.depth;
  if (!(digits >= 1)) return std::nullopt;
  while (digits >= top_) {
    if (depth == 0) return std::nullopt;
    digits /= base_;
    --depth;
  }
  while (digits < precise) {
    digits *= base_;
    ++depth;
  }
  uint64_t add = static_cast<uint64_t>(digits);
  const size_t n = depth + width_;
  std::vector<unsigned> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = digit(from, i);
  unsigned carry = 0;
  size_t changed = n;
  for (size_t i = n; i-- > 0;) {
    unsigned v = d[i] + carry;
    if (i >= depth) {
      v += static_cast<unsigned>(add % base_);
      add /= base_;
    } else if (carry == 0) {
      break;
    }
    carry = v / base_;
    v %= base_;
    if (v != d[i]) changed = i;
    d[i] = v;
  }
  if (carry != 0 || changed == n) return std::nullopt;
  size_t end = n;
  while (end > changed && d[end - 1] == 0) --end;  // missing bytes at the end
  std::string key(from.substr(0, std::min(changed, from.size())));
  for (size_t i = key.size(); i < changed; ++i) key.push_back(static_cast<char>(byte_[smallest_]));
  for (size_t i = changed; i < end; ++i) {
    key.push_back(static_cast<char>(byte_[d[i] == 0 ? smallest_ : d[i]]));
  }
  return key;
}

std::vector<std::string> KeySpace::CutsAlong(std::string_view from, std::string_view to,
                                             const KeyGap& step, size_t even, size_t most) const {
  std::vector<std::string> cuts;
  if (!(from < to) || !(step.digits > 0)) return cuts;
  std::string after(from);
  long double steps = 0;
  for (size_t k = 1; cuts.size() < most && k <= even + kMaxGrowing; ++k) {
    steps += k <= even ? 1.0L : std::ldexp(1.0L, static_cast<int>(2 * (k - even)));
    const std::optional<std::string> key = advance(from, Scaled(step, steps));
    if (!key || !(*key < to)) break;
    if (auto marker = markerBetween(*key, after, to)) {
      cuts.push_back(std::move(*marker));
      after = cuts.back();
    }
  }
  return cuts;
}

}  // namespace tarnwick::core
