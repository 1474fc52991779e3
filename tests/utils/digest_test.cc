// The digests against the published test vectors: FIPS 180 (SHA-1, SHA-256), RFC 2202
// (HMAC-SHA1) and RFC 4231 (HMAC-SHA256).
#include "utils/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::utils {
namespace {

std::string repeat(size_t n, char c) { return std::string(n, c); }

// The bytes 0x01, 0x02, ... 0x19 of the fourth vector of both RFCs.
std::string counting() {
  std::string key;
  for (char c = 0x01; c <= 0x19; ++c) key.push_back(c);
  return key;
}

const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(DigestTest, Sha1AndSha256OfTheFips180Messages) {
  const struct {
    std::string data;
    const char* sha1;
    const char* sha256;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {repeat(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  Sha1Hasher hasher;
  for (const auto& c : cases) {
    const std::string name = c.data.substr(0, 16) + " (" + std::to_string(c.data.size()) + ")";
    EXPECT_EQ(Sha1Hex(c.data), c.sha1) << name;
    EXPECT_EQ(Hex(Sha1(c.data)), c.sha1) << name;
    EXPECT_EQ(Hex(hasher.Digest(c.data)), c.sha1) << name;
    EXPECT_EQ(Hex(Sha256(c.data)), c.sha256) << name;
  }
}

TEST(DigestTest, HmacSha1OfTheRfc2202Vectors) {
  const struct {
    const char* name;
    std::string key;
    std::string data;
    const char* want;
  } cases[] = {
      {"1", repeat(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"2", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"3", repeat(20, '\xaa'), repeat(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"4", counting(), repeat(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"5", repeat(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"6 (key past a block)", repeat(80, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"7 (key and data past a block)", repeat(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // One hasher keyed again for each vector, as the links of one page after another are signed.
  Sha1Hasher hasher;
  for (const auto& c : cases) {
    EXPECT_EQ(HmacSha1Hex(c.key, c.data), c.want) << c.name;
    hasher.SetHmacKey(c.key);
    EXPECT_EQ(Hex(hasher.Hmac(c.data)), c.want) << c.name;
    EXPECT_EQ(Hex(hasher.Hmac(c.data)), c.want) << c.name << ", signed again";
  }
}

TEST(DigestTest, AHasherBeforeItsFirstKeyUsesTheEmptyKey) {
  Sha1Hasher hasher;
  EXPECT_EQ(Hex(hasher.Hmac("")), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
  EXPECT_EQ(Hex(hasher.Hmac("")), HmacSha1Hex("", ""));
}

TEST(DigestTest, HmacSha256OfTheRfc4231Vectors) {
  const struct {
    const char* name;
    std::string key;
    std::string data;
    const char* want;
  } cases[] = {
      {"1", repeat(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeat(20, '\xaa'), repeat(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", counting(), repeat(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6 (key past a block)", repeat(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7 (key and data past a block)", repeat(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HmacSha256Hex(c.key, c.data), c.want) << c.name;
    EXPECT_EQ(Hex(HmacSha256(c.key, c.data)), c.want) << c.name;
  }
}

TEST(DigestTest, HexIsLowerCaseTwoDigitsAByte) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xf0, 0xff, 0x5a};
  EXPECT_EQ(Hex({}), "");
  EXPECT_EQ(Hex(bytes), "000ff0ff5a");
  std::string out = "sha1\n";
  AppendHex(out, std::span(bytes).first(2));
  EXPECT_EQ(out, "sha1\n000f");
}

TEST(DigestTest, ConstantTimeEqualsComparesEveryByteAndTheLength) {
  const struct {
    std::string a;
    std::string b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"sha256=ab", "sha256=ab", true},
      {"sha256=ab", "sha256=ac", false},
      {"sha256=ab", "sha256=a", false},
      {"a", "", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},  // past a NUL too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

}  // namespace
}  // namespace tarnwick::utils
