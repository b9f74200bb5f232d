/*
 * Looks up compiled-in assets by key with a linear scan of the table. Each get inflates the
 * matching Brotli stream again, so no decoded copy is kept between calls. Also maps a key's
 * extension to a content type and tells whether a key is one of the listed pages.
 */
#include "assets.hpp"

#include <brotli/decode.h>

namespace kestrova {

bool EmbeddedAssets::contains(std::string_view key) const {
  for (const auto& e : table)
    if (e.key == key) return true;
  return false;
}

std::optional<Bytes> EmbeddedAssets::get(std::string_view key) const {
  for (const auto& e : table)
    if (e.key == key) return brotli_decode(e.data, e.size);
  return std::nullopt;
}

std::optional<Bytes> brotli_decode(const std::uint8_t* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  Bytes out;
  std::uint8_t buf[65536];
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r;
  // Decoding loops while the decoder wants more output, appending each 64 KiB chunk; a stream cut
  // short ends otherwise and is rejected below.
  do {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // Input bytes left over after a complete stream count as corrupt too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view key) {
  auto ends = [&](std::string_view ext) {
    return key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext;
  };
  // Matching is case-sensitive, so "/Panel.HTML" falls through to application/octet-stream.
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".wav")) return "audio/wav";
  return "application/octet-stream";
}

bool is_page_key(std::string_view key) {
  for (auto k : kPageKeys)
    if (k == key) return true;
  return false;
}

}  // namespace kestrova
