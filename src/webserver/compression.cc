/*
 * Compresses a whole buffer in one call, with libdeflate for gzip and the brotli encoder for br.
 * Both functions allocate a string of the worst-case size, compress into it, cut it to the bytes
 * written and throw std::runtime_error on failure.
 */
#include "webserver/compression.h"

#include <brotli/encode.h>
#include <libdeflate.h>

#include <memory>
#include <stdexcept>

namespace tarnwick::webserver {
namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::string GzipCompress(std::string_view data, int level) {
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(level));
  // libdeflate returns null for a level it does not support as well as when memory runs out.
  if (!compressor) throw std::runtime_error("compression failed");
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), data.size()), '\0');
  size_t n =
      libdeflate_gzip_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  // The bound always suffices; a zero would mean the library broke its own contract.
  if (n == 0) throw std::runtime_error("compression failed");
  out.resize(n);
  out.shrink_to_fit();
  return out;
}

std::string BrotliCompress(std::string_view data, int quality, int window) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // the bound is not defined for huge inputs
  std::string out(size, '\0');
  // `size` goes in as the capacity of `out` and comes back as the number of bytes written, which
  // the resize below relies on.
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("compression failed");
  }
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

}  // namespace tarnwick::webserver
