/*
 * Draws the application's icons as RGBA images from a fixed geometry for each size, and writes
 * them as PNG with uncompressed deflate blocks. It also builds the alert sounds as sums of
 * decaying tones and writes them as 16-bit mono WAV. Drawing goes through Image::set, and later
 * fills paint over earlier ones; the encoders only read the finished image or samples.
 */
#include "media.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrova {

Rgba Image::at(int x, int y) const {
  // Pixel (x, y) starts at byte (y*width + x)*4, widened to size_t first; callers keep x and y
  // inside the image.
  const std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Image::set(int x, int y, Rgba c) {
  std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
  p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a;
}

namespace {

struct Span { int lo, hi; };  // inclusive

struct IconGeometry {
  int size;
  Span tile;
  int radius;
  Span wick_x, wick_y, body_x, body_y, mid_y, lines_x;
  Span outer_top, outer_bottom;
};

// Each row gives, for one size of kIconSizes, the spans of the tile, candle and level lines;
// draw_icon picks the row by size.
constexpr IconGeometry kGeometry[] = {
    {16, {0, 15}, 3, {8, 8}, {3, 12}, {6, 9}, {6, 9}, {8, 8}, {3, 12}, {5, 5}, {11, 11}},
    {32, {0, 31}, 6, {15, 16}, {6, 25}, {12, 19}, {12, 19}, {15, 16}, {5, 26}, {10, 10}, {22, 22}},
    {48, {0, 47}, 9, {23, 24}, {9, 38}, {19, 28}, {18, 30}, {23, 25}, {8, 39}, {15, 15}, {33, 33}},
    {128, {16, 111}, 18, {62, 66}, {34, 93}, {53, 74}, {52, 76}, {62, 66}, {32, 95}, {45, 47}, {81, 83}},
};

Image blank(int w, int h) {
  Image img;
  img.width = w;
  img.height = h;
  // All bytes are zero, so every pixel starts fully transparent.
  img.rgba.assign(std::size_t(w) * h * 4, 0);
  return img;
}

void fill(Image& img, Span xs, Span ys, Rgba c) {
  for (int y = ys.lo; y <= ys.hi; ++y)
    for (int x = xs.lo; x <= xs.hi; ++x) img.set(x, y, c);
}

// Whether a point lies in a square [lo, hi+1) with corners rounded by r.
bool in_rounded(double px, double py, double lo, double hi, double r) {
  // Clamping finds the nearest point of the square shrunk by r, and the point is inside when it
  // lies within r of it. With lo 0, hi 16 and r 3, the pixel centre (0.5, 0.5) lies about 3.54
  // from (3, 3), so that corner stays transparent.
  if (px < lo || py < lo || px >= hi || py >= hi) return false;
  double cx = std::clamp(px, lo + r, hi - r);
  double cy = std::clamp(py, lo + r, hi - r);
  double dx = px - cx, dy = py - cy;
  return dx * dx + dy * dy <= r * r;
}

void adler(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // These are Adler-32's two running sums, each reduced mod 65521 per byte; encode_png starts
    // them at a=1, b=0.
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
}

void put32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, std::uint32_t(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, which is why start is taken after
  // put32.
  put32(out, crc32(out.data() + start, out.size() - start));
}

void le16(Bytes& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void tag(Bytes& out, const char* t) {
  for (; *t; ++t) out.push_back(std::uint8_t(*t));
}
void le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

struct Note {
  // freq is in Hz, and onset and end are in seconds. k is a decay rate per second, and gain scales
  // the note against the others.
  double freq, onset, end, k, gain;  // end < 0: to the end of the sound
};

struct Sound {
  std::string_view name;
  int samples;
  std::vector<Note> notes;
};

const std::vector<Sound>& sounds() {
  static const std::vector<Sound> s = {
      {"ding", 12128, {{880, 0, -1, 7, 1}}},
      {"kerching", 12569, {{1568, 0, 0.35, 10, 1}, {2093, 0.07, -1, 8, 1}, {3136, 0.07, 0.37, 12, 0.3125}}},
      {"chime", 19404, {{1046.5, 0, 0.60, 5, 1}, {1318.5, 0.09, 0.69, 5, 1}, {1568, 0.18, -1, 5, 1}}},
  };
  return s;
}

}  // namespace

Image draw_icon(int size) {
  const IconGeometry* g = nullptr;
  for (const auto& cand : kGeometry)
    if (cand.size == size) g = &cand;
  if (!g) throw std::invalid_argument("no icon of that size");
  Image img = blank(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if (in_rounded(x + 0.5, y + 0.5, g->tile.lo, g->tile.hi + 1, g->radius)) img.set(x, y, kTile);
  fill(img, g->lines_x, g->outer_top, kDimGold);
  fill(img, g->lines_x, g->outer_bottom, kDimGold);
  fill(img, g->lines_x, g->mid_y, kGold);
  fill(img, g->wick_x, g->wick_y, kGreen);
  fill(img, g->body_x, g->body_y, kGreen);
  return img;
}

Image draw_window_icon() {
  Image img = blank(32, 32);
  // Coverage of the rounded square by 4x4 subsamples gives the soft edge.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          hits += in_rounded(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4, 4, 28, 4.5);
      // Alpha follows the share of subsamples inside: 8 of 16 gives 127, and all 16 give 255.
      if (hits) img.set(x, y, {kTile.r, kTile.g, kTile.b, std::uint8_t(hits * 255 / 16)});
    }
  fill(img, {8, 23}, {11, 11}, {0x43, 0x38, 0x14, 0xFF});
  fill(img, {8, 23}, {20, 20}, {0x43, 0x38, 0x14, 0xFF});
  fill(img, {8, 23}, {15, 15}, {0x7B, 0x60, 0x17, 0xFF});
  fill(img, {8, 23}, {16, 16}, {0xAF, 0x86, 0x17, 0xFF});
  constexpr Rgba candle{0x2E, 0x9F, 0x43, 0xFF};
  fill(img, {15, 16}, {8, 23}, candle);
  fill(img, {13, 18}, {13, 18}, candle);
  return img;
}

Bytes encode_png(const Image& img) {
  Bytes raw;
  std::size_t row = std::size_t(img.width) * 4;
  for (int y = 0; y < img.height; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), img.rgba.begin() + y * row, img.rgba.begin() + (y + 1) * row);
  }
  // Stored deflate blocks: the assets are Brotli-compressed anyway.
  Bytes z{0x78, 0x01};
  // A stored block holds at most 65535 bytes, and the i == 0 test still writes one final empty
  // block for an empty image. A 32 by 32 image has 32 rows of 129 bytes, 4128 in all, so it fits
  // in one block.
  for (std::size_t i = 0; i < raw.size() || i == 0; i += 65535) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - i);
    bool last = i + n >= raw.size();
    // Header byte 1 marks the final stored block and 0 any earlier one. LEN is followed by its
    // ones' complement.
    z.push_back(last ? 1 : 0);
    le16(z, std::uint16_t(n));
    le16(z, std::uint16_t(~n));
    z.insert(z.end(), raw.begin() + i, raw.begin() + i + n);
    if (last) break;
  }
  std::uint32_t a = 1, b = 0;
  adler(a, b, raw.data(), raw.size());
  put32(z, (b << 16) | a);

  Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, std::uint32_t(img.width));
  put32(ihdr, std::uint32_t(img.height));
  // Bit depth 8 and colour type 6, which is RGBA, are followed by zero for compression method,
  // filter method and interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

std::vector<std::int16_t> synth_sound(std::string_view name) {
  const Sound* s = nullptr;
  for (const auto& cand : sounds())
    if (cand.name == name) s = &cand;
  if (!s) return {};
  std::vector<double> sum(std::size_t(s->samples), 0.0);
  constexpr double kTwoPi = 6.283185307179586;
  for (const Note& n : s->notes) {
    // A note runs from its onset sample to its end sample, or to the end of the sound, and its
    // time restarts at zero at the onset; an onset of 0.18 s starts at sample 3969.
    long first = std::lround(n.onset * kSampleRate);
    long last = n.end < 0 ? s->samples : std::min<long>(s->samples, std::lround(n.end * kSampleRate));
    for (long i = first; i < last; ++i) {
      double t = double(i - first) / kSampleRate;
      // Each note adds its tone plus the second harmonic at 0.35 strength, scaled by gain and
      // fading as exp(-k t).
      sum[std::size_t(i)] += n.gain * std::exp(-n.k * t) *
                             (std::sin(kTwoPi * n.freq * t) + 0.35 * std::sin(kTwoPi * 2 * n.freq * t));
    }
  }
  double peak = 0;
  for (double v : sum) peak = std::max(peak, std::fabs(v));
  std::vector<std::int16_t> out(sum.size());
  // The loudest sample is scaled to 27852 and the rest in proportion; an all-zero sum stays
  // silent.
  double scale = peak > 0 ? 27852.0 / peak : 0;
  for (std::size_t i = 0; i < sum.size(); ++i) out[i] = std::int16_t(std::lround(sum[i] * scale));
  return out;
}

Bytes encode_wav(const std::vector<std::int16_t>& samples) {
  Bytes out;
  // The header takes 44 bytes. 12128 samples give 24256 data bytes and a RIFF size of 24292.
  std::uint32_t data = std::uint32_t(samples.size() * 2);
  out.reserve(44 + data);
  tag(out, "RIFF");
  le32(out, 36 + data);
  tag(out, "WAVEfmt ");
  le32(out, 16);
  le16(out, 1);  // PCM
  le16(out, 1);  // mono
  le32(out, kSampleRate);
  le32(out, kSampleRate * 2);
  le16(out, 2);
  le16(out, 16);
  tag(out, "data");
  le32(out, data);
  // Each sample is written little-endian, and the cast keeps its two's-complement bits.
  for (std::int16_t v : samples) le16(out, std::uint16_t(v));
  return out;
}

}  // namespace kestrova
