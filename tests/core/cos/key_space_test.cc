// Cuts between keys: strictly between and increasing in byte order, valid UTF-8 markers, even in
// distance, for ASCII, multi-byte and high bytes, keys that are prefixes of others, long shared
// prefixes; and distances that compare across depths.
#include "core/cos/key_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "utils/utf8.h"

namespace tarnwick::core {
namespace {

const KeySpace kBytes;  // every byte value

TEST(KeySpaceTest, CutsLieStrictlyBetweenInOrderAndAreValidMarkers) {
  const struct {
    std::string from, to;
    size_t at_least;  // of 16 cuts a sixteenth apart
  } cases[] = {
      {"", "z", 15},
      {"a", "b", 10},  // past "a\x7F" only the lead bytes C2..F4 begin characters
      {"uploads/0", "uploads/f", 15},
      {"photos/", KeySpaceEnd("photos/"), 6},
      {"报告", "报告/", 15},                                     // one is a prefix of the other
      {"报告/a", "抱", 1},                                       // they differ inside a character
      {"caf\xC3\xA9", "caf\xC3\xAA", 1},                         // é and ê: only after é
      {"emoji-\xF0\x9F\x98\x80", "emoji-\xF0\x9F\x98\x8F", 10},  // 4-byte characters
      {"x", KeySpaceEnd(""), 6},                                 // high bytes up to the end
      {std::string(300, 'k') + "1", std::string(300, 'k') + "9", 15},
      {"ab", "ab\x01", 0},  // nothing fits between: no marker holds NUL
  };
  for (const auto& c : cases) {
    const std::vector<std::string> cuts =
        kBytes.CutsAlong(c.from, c.to, Scaled(kBytes.Gap(c.from, c.to), 1.0L / 16), 16, 16);
    EXPECT_GE(cuts.size(), c.at_least) << c.from << " .. " << c.to;
    EXPECT_LE(cuts.size(), 16u) << c.from;
    std::string before = c.from;
    for (const std::string& cut : cuts) {
      EXPECT_LT(before, cut) << c.from << " .. " << c.to;  // std::string compares as unsigned bytes
      EXPECT_LT(cut, c.to) << c.from;
      EXPECT_TRUE(utils::IsValidUtf8(cut)) << c.from;
      EXPECT_EQ(cut.find('\0'), std::string::npos) << c.from;
      before = cut;
    }
  }
  EXPECT_TRUE(kBytes.CutsAlong("b", "a", kBytes.Gap("a", "b"), 4, 4).empty());
  EXPECT_TRUE(kBytes.CutsAlong("a", "a", kBytes.Gap("a", "b"), 4, 4).empty());
}

// Cuts are laid one step apart, then at distances that grow fourfold, and the growing ones reach
// the end of the key space from a step far too short for it.
TEST(KeySpaceTest, CutsLieOneStepApartThenAtGrowingDistances) {
  KeySpace::Alphabet letters;
  KeySpace::Learn("logs/abcdefghijklmnopqrstuvwxyz", letters);
  const KeySpace space(letters);
  const KeyGap step = Scaled(space.Gap("logs/a", "logs/b"), 0.25L);
  const std::vector<std::string> cuts = space.CutsAlong("logs/a", "logs/z", step, 4, 7);
  ASSERT_EQ(cuts.size(), 7u);
  std::string after = "logs/a";
  const long double apart[] = {1, 1, 1, 1, 4, 16, 64};
  for (size_t i = 0; i < cuts.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(space.Ratio(space.Gap(after, cuts[i]), step)), apart[i], 1e-6)
        << after << " .. " << cuts[i];
    after = cuts[i];
  }
  EXPECT_EQ(cuts[3], "logs/b");

  const std::string end = KeySpaceEnd("logs/");
  const std::vector<std::string> far =
      kBytes.CutsAlong("logs/aaa", end, kBytes.Gap("logs/aaa", "logs/aab"), 4, 64);
  ASSERT_GT(far.size(), 4u);
  EXPECT_LT(far.size(), 64u) << "the cuts stop at the end";
  EXPECT_GT(kBytes.Ratio(kBytes.Gap("logs/aaa", far.back()), kBytes.Gap(far.back(), end)), 1.0L)
      << "the last cut lies near " << far.back();
}

TEST(KeySpaceTest, GapsCompareAcrossDepths) {
  // "a".."b" is 257 times "aa".."ab" (a missing byte, 255 byte values and one above them), and a
  // gap of nothing is nothing.
  EXPECT_NEAR(static_cast<double>(kBytes.Ratio(kBytes.Gap("a", "b"), kBytes.Gap("aa", "ab"))),
              257.0, 1e-6);
  EXPECT_NEAR(static_cast<double>(kBytes.Ratio(kBytes.Gap("aa", "ab"), kBytes.Gap("a", "b"))),
              1 / 257.0, 1e-9);
  EXPECT_EQ(kBytes.Ratio(kBytes.Gap("b", "a"), kBytes.Gap("a", "b")), 0);
  EXPECT_GT(kBytes.Ratio(kBytes.Gap("a", "b"), kBytes.Gap("a", "a")), 1e20);
  // Below a long shared prefix the distance still measures.
  const std::string deep(500, 'p');
  EXPECT_NEAR(static_cast<double>(kBytes.Ratio(kBytes.Gap(deep + "a", deep + "c"),
                                               kBytes.Gap(deep + "a", deep + "b"))),
              2.0, 1e-6);
}

// Read through the alphabet of the keys, a page's density holds over the levels of hex names
// below it; read as raw bytes it is off by 256 / 16 at every level.
TEST(KeySpaceTest, ALearnedAlphabetKeepsDensityAcrossLevels) {
  std::vector<std::string> keys;
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 65536; ++i) {
    std::string key = "h/";
    for (int shift = 12; shift >= 0; shift -= 4) key.push_back(hex[(i >> shift) & 15]);
    keys.push_back(key + ".bin");
  }
  KeySpace::Alphabet alphabet;
  for (int i = 0; i < 100; ++i) KeySpace::Learn(keys[i], alphabet);  // one page's worth
  const KeySpace learned(alphabet);
  const std::string end = KeySpaceEnd("h/");
  auto estimate = [&](const KeySpace& space) {
    return 99 *
           static_cast<double>(space.Ratio(space.Gap(keys[99], end), space.Gap(keys[0], keys[99])));
  };
  const double rest = static_cast<double>(keys.size() - 100);
  EXPECT_GT(estimate(learned), rest / 3);
  EXPECT_LT(estimate(learned), rest * 3);
  EXPECT_GT(estimate(kBytes), rest * 100) << "raw bytes overestimate by far";
}

}  // namespace
}  // namespace tarnwick::core
