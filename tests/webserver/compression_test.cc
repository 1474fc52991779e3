/*
 * Compresses strings with GzipCompress and BrotliCompress, decodes them again with libdeflate and
 * the brotli library, and compares the bytes. Both helpers take the length of the original text,
 * which the test knows, to size their output buffer before decoding.
 */
#include "webserver/compression.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <string>

namespace tarnwick::webserver {
namespace {

// The caller's size must be no smaller than the decoded text, or libdeflate reports too little
// space. A shorter result still succeeds because n receives its real length, and the caller's
// comparison then shows the difference.
std::string gunzip(const std::string& data, size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(size, '\0');
  size_t n = 0;
  auto r = libdeflate_gzip_decompress(d, data.data(), data.size(), out.data(), out.size(), &n);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  out.resize(n);
  return out;
}

// The spare byte keeps the buffer non-empty for an empty text: n goes in as 1 and comes back as 0.
// It also leaves room for one byte too many, which the comparison would show.
std::string unbrotli(const std::string& data, size_t size) {
  std::string out(size + 1, '\0');
  size_t n = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(n);
  return out;
}

TEST(CompressionTest, RoundTripsExactly) {
  std::string large;
  for (int i = 0; i < 20000; ++i) large += "<tr><td>file-" + std::to_string(i) + ".dat 报告</td>\n";
  const std::string cases[] = {"", "x", "<html>\n", std::string(1, '\0') + "\xff\xfe", large};
  for (const std::string& plain : cases) {
    SCOPED_TRACE(plain.size());
    const std::string gz = GzipCompress(plain);
    // A gzip member has a 10-byte header and an 8-byte trailer, so even empty input gives at least
    // 18 bytes. The assertion also guards the two index reads below.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);  // a gzip member
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    EXPECT_EQ(gunzip(gz, plain.size()), plain);
    EXPECT_EQ(unbrotli(BrotliCompress(plain), plain.size()), plain);
  }
  // The rows come to 688,890 bytes, so each coding has to stay below 68,889.
  EXPECT_LT(BrotliCompress(large).size(), large.size() / 10);
  EXPECT_LT(GzipCompress(large).size(), large.size() / 10);
}

}  // namespace
}  // namespace tarnwick::webserver
