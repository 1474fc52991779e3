// Whole-buffer compression of rendered answers into the gzip and brotli content codings.
//
// Pages are compressed once, when they are rendered, and then served from the page cache many
// times, so the levels favour the served size while keeping the render of the largest pages
// (20,000 rows, about 4 MB) in the tens of milliseconds.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct BrotliDecoderStateStruct;

namespace tarnwick::site {

// libdeflate level of the gzip form.
inline constexpr int kGzipLevel = 6;
// Brotli quality and window (log2 of bytes) of the br form.
inline constexpr int kBrotliQuality = 5;
inline constexpr int kBrotliWindow = 22;

// `data` as a gzip member (RFC 1952) at `level` (libdeflate's 0 to 12).
std::string GzipCompress(std::string_view data, int level = kGzipLevel);

// `data` as a brotli stream (RFC 7932) of text at `quality` (0 to 11) with window `window`.
std::string BrotliCompress(std::string_view data, int quality = kBrotliQuality,
                           int window = kBrotliWindow);

// Decodes a brotli stream a piece at a time, so that a page kept only in its compressed forms is
// sent plain without ever holding its plain bytes.
class BrotliPieceDecoder {
 public:
  static constexpr size_t kPieceBytes = 64 * 1024;

  // `compressed` must outlive the decoder.
  explicit BrotliPieceDecoder(std::string_view compressed);
  ~BrotliPieceDecoder();
  BrotliPieceDecoder(const BrotliPieceDecoder&) = delete;
  BrotliPieceDecoder& operator=(const BrotliPieceDecoder&) = delete;

  // The next piece of plain bytes (at most kPieceBytes), valid until the next call; empty once the
  // stream has ended. Throws std::runtime_error on a corrupt or truncated stream.
  std::string_view Next();

 private:
  BrotliDecoderStateStruct* state_;
  const uint8_t* next_in_;
  size_t avail_in_;
  bool finished_ = false;
  std::string piece_;
};

}  // namespace tarnwick::site
