/*
 * Checks the gzip and brotli compressors by decoding their output with libdeflate and the brotli
 * library, so an error shared by a compressor and its own decoder cannot hide. The piecewise
 * brotli decoder is then run over the same kind of data and over broken streams. The two helpers
 * record a failed decode as a test failure and still return what they have.
 */
#include "site/compression.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::site {
namespace {

// The caller passes the plain length, and the buffer has exactly that size: output that is longer
// fails for lack of space, while shorter output is cut to n and fails the caller's comparison.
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

// The spare byte gives even an empty text a buffer with room, and lets output one byte too long
// show up in the comparison. BrotliDecoderDecompress reads n as the capacity and writes back the
// decoded length.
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
  // The zero byte is added through the string constructor because a literal would end at it. The
  // bytes ff and fe never occur in UTF-8, so this case is plainly binary.
  const std::string cases[] = {"", "x", "<html>\n", std::string(1, '\0') + "\xff\xfe", large};
  for (const std::string& plain : cases) {
    SCOPED_TRACE(plain.size());
    const std::string gz = GzipCompress(plain);
    // A gzip member has at least a 10-byte header and an 8-byte trailer, even for empty input.
    // Asserting this first also keeps the two index reads below in range.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);  // a gzip member
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    EXPECT_EQ(gunzip(gz, plain.size()), plain);
    EXPECT_EQ(unbrotli(BrotliCompress(plain), plain.size()), plain);
  }
  EXPECT_LT(BrotliCompress(large).size(), large.size() / 10);
  EXPECT_LT(GzipCompress(large).size(), large.size() / 10);
}

TEST(CompressionTest, PieceDecoderGivesBackThePlainBytesAndRefusesBrokenStreams) {
  std::string large;  // several pieces' worth
  for (int i = 0; i < 30000; ++i) large += "<tr><td>file-" + std::to_string(i) + ".dat 报告</td>\n";
  for (const std::string& plain : {std::string(), std::string("x"), large}) {
    SCOPED_TRACE(plain.size());
    const std::string br = BrotliCompress(plain);
    BrotliPieceDecoder decoder(br);
    std::string out;
    size_t pieces = 0;
    // An empty piece marks the end, so the empty text yields no piece at all.
    for (std::string_view piece = decoder.Next(); !piece.empty(); piece = decoder.Next()) {
      EXPECT_LE(piece.size(), BrotliPieceDecoder::kPieceBytes);
      out.append(piece);
      ++pieces;
    }
    EXPECT_EQ(out, plain);
    // Division rounded up: 0 bytes need 0 pieces, 1 byte needs 1. The equality holds only if each
    // piece before the last is full.
    EXPECT_EQ(pieces, (plain.size() + BrotliPieceDecoder::kPieceBytes - 1) /
                          BrotliPieceDecoder::kPieceBytes);
  }
  const std::string br = BrotliCompress(large);
  // Building the decoder and draining it both happen in here, so an exception from either
  // satisfies the checks below.
  auto drain = [](std::string_view stream) {
    BrotliPieceDecoder decoder(stream);
    while (!decoder.Next().empty()) {
    }
  };
  // A stream cut in half must throw. An empty piece instead would look like a normal end and pass
  // off a partial page as whole.
  EXPECT_THROW(drain(std::string_view(br).substr(0, br.size() / 2)), std::runtime_error);
  EXPECT_THROW(drain("not brotli at all"), std::runtime_error);
}

}  // namespace
}  // namespace tarnwick::site
