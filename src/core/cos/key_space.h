// Arithmetic on a bucket's key space, for cutting it where no folder does.
//
// Keys are ordered by their bytes. A key space reads each byte as a digit: its rank in an
// alphabet, the byte values keys are made of (all 255 when nothing is known; learned from keys
// seen, such as the hex digits and a few letters of hashed names). A byte outside the alphabet
// reads as the next member above it, so the stretches of byte values no key uses take no room.
// Read from the first digit where two keys differ, the next digits make a number (a missing byte
// counts as 0, below every member), so the distance between two keys is that number's difference
// at the depth of that digit. Distances are what a listing page measures (so many keys over so
// much of the key space); with the alphabet the keys really use, a page's density holds across
// the levels of the names below it, where read as raw bytes it would be off by a factor of
// 256 / 16 at every level of hex digits. A key can be moved on by a distance (its digits read as
// a fraction), so cuts can be laid a measured distance apart below any shared prefix.
//
// Cuts are sent to the service as markers, so they are kept valid UTF-8 without NUL
// characters: a cut that would end inside a character or hold NUL is moved to the next character
// boundary that still lies strictly between the two keys, or left out.
//
// Thread safety: immutable once made; pure functions.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core {

// A distance between two keys: `digits` × base^-(depth + width) of the key space it was measured
// in.
struct KeyGap {
  long double digits = 0;
  size_t depth = 0;
};

// `gap` × `factor`.
KeyGap Scaled(const KeyGap& gap, long double factor);

// A bound above every key that starts with `prefix` (not a key: it is never sent).
std::string KeySpaceEnd(std::string_view prefix);

class KeySpace {
 public:
  using Alphabet = std::bitset<256>;

  // Over `alphabet`; an empty one (or none) stands for every byte value.
  explicit KeySpace(const Alphabet& alphabet = {});

  // Adds the bytes of `key` to `alphabet`.
  static void Learn(std::string_view key, Alphabet& alphabet);

  // The distance from `from` to `to` (0 unless from < to).
  KeyGap Gap(std::string_view from, std::string_view to) const;

  // a / b, bounded to [0, 1e30] (b of no length gives the bound).
  long double Ratio(const KeyGap& a, const KeyGap& b) const;

  // Cuts past `from` and before `to`, in increasing order: `even` cuts one `step` apart, then
  // cuts whose distances grow fourfold, `most` cuts at most in all. Each is a valid marker (see
  // above) strictly between its neighbours; there are fewer where `to` or the end of the key
  // space comes first, and none where there is no room.
  std::vector<std::string> CutsAlong(std::string_view from, std::string_view to, const KeyGap& step,
                                     size_t even, size_t most) const;

 private:
  unsigned digit(std::string_view key, size_t at) const;
  uint64_t number(std::string_view key, size_t at) const;
  std::optional<std::string> advance(std::string_view from, KeyGap gap) const;

  std::array<uint16_t, 256> digit_{};  // per byte value; 0 stands for a missing byte
  std::array<uint8_t, 258> byte_{};    // per digit: the byte written for it
  unsigned base_ = 0;                  // members + 2: missing, the members, above every member
  size_t width_ = 0;                   // digits in a number, base_^width_ <= 2^56
  long double top_ = 1;                // base_^width_: one unit at the depth before a number
  unsigned smallest_ = 1;              // the lowest member's digit
};

}  // namespace tarnwick::core
