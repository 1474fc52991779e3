/*
 * Wraps libdeflate and the brotli library in two one-shot compressors, which allocate for the
 * worst case and then trim, and a decoder that hands out a brotli stream in pieces. The decoder
 * keeps its place in the compressed input between calls to Next and writes each piece over the one
 * before. Failures are thrown as std::runtime_error.
 */
#include "site/compression.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <libdeflate.h>

#include <memory>
#include <stdexcept>

namespace tarnwick::site {
namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::string GzipCompress(std::string_view data, int level) {
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(level));
  if (!compressor) throw std::runtime_error("compression failed");
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), data.size()), '\0');
  size_t n =
      libdeflate_gzip_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  // The bound always suffices; a zero would mean the library broke its own contract.
  if (n == 0) throw std::runtime_error("compression failed");
  out.resize(n);
  // resize alone would leave the whole worst-case buffer allocated behind a much shorter result.
  out.shrink_to_fit();
  return out;
}

std::string BrotliCompress(std::string_view data, int quality, int window) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // the bound is not defined for huge inputs
  std::string out(size, '\0');
  // `size` works both ways: the capacity of `out` going in, the compressed length coming out.
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("compression failed");
  }
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

BrotliPieceDecoder::BrotliPieceDecoder(std::string_view compressed)
    : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)),
      next_in_(reinterpret_cast<const uint8_t*>(compressed.data())),
      avail_in_(compressed.size()),
      piece_(kPieceBytes, '\0') {
  if (!state_) throw std::runtime_error("decompression failed");
}

BrotliPieceDecoder::~BrotliPieceDecoder() { BrotliDecoderDestroyInstance(state_); }

std::string_view BrotliPieceDecoder::Next() {
  if (finished_) return {};
  auto* out = reinterpret_cast<uint8_t*>(piece_.data());
  // Output starts again at the front of piece_ on each call, while the decoder itself advances
  // next_in_ and avail_in_. If it leaves 1,536 of the 65,536 bytes of room, 64,000 were produced.
  size_t room = piece_.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(state_, &avail_in_, &next_in_, &room, &out, nullptr);
  const size_t produced = piece_.size() - room;
  if (result == BROTLI_DECODER_RESULT_SUCCESS) {
    // The last bytes can arrive together with success, so they are still returned below and the
    // call after this one gives the empty piece.
    finished_ = true;
  } else if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || produced == 0) {
    // An error, or input that ends mid-stream (needs more input: there is none).
    throw std::runtime_error("decompression failed");
  }
  return std::string_view(piece_.data(), produced);
}

}  // namespace tarnwick::site
