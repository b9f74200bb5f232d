/*
 * Checks the icons the media module draws, the alert sounds it generates, and the PNG and WAV
 * bytes built from them. Parameterised cases pin single pixels of draw_icon at each size to a
 * palette colour. A sweep over kIconSizes checks that every pixel is one of five packed RGBA
 * values and that transparency mirrors across both axes. Sound cases check sample count, peak, RMS
 * level and each field of the 44-byte WAV header, read with the little-endian helpers below. Two
 * further tests check how the ding decays and where the kerching's second note begins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "media.hpp"

using namespace kestrova;

namespace {
// A fully transparent pixel, expected outside the tile: in its rounded corners and, at 128 px, in
// its margin.
constexpr Rgba kClear{0, 0, 0, 0};

// Reads four bytes lowest first, as WAV headers store them, so bytes 10 00 00 00 give 16. The top
// byte is widened before the 24-bit shift so that a byte above 0x7F does not land in the sign bit
// of a plain int. The caller keeps at + 3 inside the buffer.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
// The two-byte form; callers cast the result to int16 to recover signed samples.
std::uint16_t le16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }
}  // namespace

// One expected colour at (x, y) in the icon drawn size pixels square.
struct PixelCase {
  int size, x, y;
  Rgba expected;
};

class IconPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(IconPixels, MatchesTheDesign) {
  const auto& c = GetParam();
  // Each case draws the whole icon; size and coordinates are streamed so a failure names its
  // pixel.
  EXPECT_EQ(draw_icon(c.size).at(c.x, c.y), c.expected) << c.size << " px at " << c.x << "," << c.y;
}

// At 128 px, x 15 is clear, 16 and 111 are tile and 112 is clear again, so the tile spans 96
// pixels. (16, 16) stays clear because that margin corner falls inside the tile's rounding.
INSTANTIATE_TEST_SUITE_P(
    Design, IconPixels,
    ::testing::Values(
        // 16 px: corners cut, wick, body, lines and their ends
        PixelCase{16, 0, 0, kClear}, PixelCase{16, 15, 15, kClear}, PixelCase{16, 8, 0, kTile},
        PixelCase{16, 0, 8, kTile}, PixelCase{16, 8, 3, kGreen}, PixelCase{16, 8, 12, kGreen},
        PixelCase{16, 8, 13, kTile}, PixelCase{16, 6, 6, kGreen}, PixelCase{16, 9, 9, kGreen},
        PixelCase{16, 3, 8, kGold}, PixelCase{16, 12, 8, kGold}, PixelCase{16, 13, 8, kTile},
        PixelCase{16, 3, 5, kDimGold}, PixelCase{16, 12, 11, kDimGold}, PixelCase{16, 2, 5, kTile},
        // 32 px
        PixelCase{32, 0, 0, kClear}, PixelCase{32, 1, 1, kClear}, PixelCase{32, 16, 0, kTile},
        PixelCase{32, 15, 6, kGreen}, PixelCase{32, 16, 25, kGreen}, PixelCase{32, 15, 26, kTile},
        PixelCase{32, 12, 12, kGreen}, PixelCase{32, 19, 19, kGreen}, PixelCase{32, 5, 15, kGold},
        PixelCase{32, 26, 16, kGold}, PixelCase{32, 5, 10, kDimGold}, PixelCase{32, 26, 22, kDimGold},
        PixelCase{32, 4, 10, kTile}, PixelCase{32, 5, 11, kTile},
        // 48 px
        PixelCase{48, 0, 0, kClear}, PixelCase{48, 23, 9, kGreen}, PixelCase{48, 24, 38, kGreen},
        PixelCase{48, 19, 18, kGreen}, PixelCase{48, 28, 30, kGreen}, PixelCase{48, 18, 24, kGold},
        PixelCase{48, 8, 23, kGold}, PixelCase{48, 39, 25, kGold}, PixelCase{48, 8, 15, kDimGold},
        PixelCase{48, 39, 33, kDimGold}, PixelCase{48, 8, 26, kTile},
        // 128 px: 16 px margin around the tile
        PixelCase{128, 15, 64, kClear}, PixelCase{128, 16, 64, kTile}, PixelCase{128, 111, 64, kTile},
        PixelCase{128, 112, 64, kClear}, PixelCase{128, 64, 15, kClear}, PixelCase{128, 16, 16, kClear},
        PixelCase{128, 62, 34, kGreen}, PixelCase{128, 66, 93, kGreen}, PixelCase{128, 64, 94, kTile},
        PixelCase{128, 53, 52, kGreen}, PixelCase{128, 74, 76, kGreen}, PixelCase{128, 32, 62, kGold},
        PixelCase{128, 95, 66, kGold}, PixelCase{128, 52, 64, kGold}, PixelCase{128, 32, 45, kDimGold},
        PixelCase{128, 95, 47, kDimGold}, PixelCase{128, 32, 81, kDimGold}, PixelCase{128, 95, 83, kDimGold},
        PixelCase{128, 31, 45, kTile}, PixelCase{128, 32, 48, kTile}));

TEST(Icons, UseOnlyFourOpaqueColoursAndAreSymmetricAtTheCorners) {
  // Packed as RRGGBBAA; 0 is the transparent pixel and the other four all end in FF, fully opaque.
  const std::set<std::uint32_t> allowed = {0, 0x0D1117FF, 0x2EA043FF, 0xD4A017FF, 0x5D4A13FF};
  for (int size : kIconSizes) {
    Image img = draw_icon(size);
    // One byte per channel, so 16 px gives 1024 bytes; the assertion stops the loop before at()
    // reads past a short buffer.
    ASSERT_EQ(img.rgba.size(), std::size_t(size * size * 4));
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        Rgba p = img.at(x, y);
        // Packs the pixel in the same RRGGBBAA order as the set above.
        std::uint32_t v = (std::uint32_t(p.r) << 24) | (p.g << 16) | (p.b << 8) | p.a;
        ASSERT_TRUE(allowed.count(v)) << size << " px at " << x << "," << y;
        // The tile's rounding is the same at all four corners.
        EXPECT_EQ(p.a, img.at(size - 1 - x, y).a);
        // Only alpha is mirrored: the colours are not, since the dim gold ends sit at (3, 5) and
        // (12, 11) at 16 px.
        EXPECT_EQ(p.a, img.at(x, size - 1 - y).a);
      }
  }
}

TEST(Icons, PngHasTheRightHeader) {
  Bytes png = encode_png(draw_icon(48));
  // 33 bytes cover the 8-byte signature, the IHDR length and type, its 13 data bytes and its CRC.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  // The chunk type follows the 4-byte length at offset 8.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // Width fills bytes 16 to 19 big-endian, so 48 shows in byte 19 alone; the height's last byte is
  // 23.
  EXPECT_EQ(png[19], 48);  // width, big-endian
  EXPECT_EQ(png[23], 48);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // RGBA
  // IEND's type sits 8 bytes from the end, just before its 4-byte CRC.
  EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
}

TEST(WindowIcon, HasAMarginAndASoftEdge) {
  Image img = draw_window_icon();
  // 4096 bytes is 32 × 32 pixels of four channels.
  ASSERT_EQ(img.rgba.size(), 4096u);
  // The tile runs from x 4 to 27, leaving a 4-pixel margin on each side.
  EXPECT_EQ(img.at(3, 16).a, 0);
  EXPECT_EQ(img.at(4, 16), kTile);
  EXPECT_EQ(img.at(27, 16), kTile);
  EXPECT_EQ(img.at(28, 16).a, 0);
  // The corner pixel is partly transparent, so the rounded edge is blended rather than cut.
  EXPECT_LT(img.at(4, 4).a, 255);
  // Counts pixels in the 5 × 5 corner square whose alpha lies strictly between 0 and 255.
  int soft = 0;
  for (int y = 4; y < 9; ++y)
    for (int x = 4; x < 9; ++x) soft += img.at(x, y).a > 0 && img.at(x, y).a < 255;
  EXPECT_GE(soft, 3);
  // These values are outside the Icons palette, so the window icon's fills are pinned here one by
  // one.
  EXPECT_EQ(img.at(15, 8), (Rgba{0x2E, 0x9F, 0x43, 0xFF}));
  EXPECT_EQ(img.at(13, 13), (Rgba{0x2E, 0x9F, 0x43, 0xFF}));
  EXPECT_EQ(img.at(8, 16), (Rgba{0xAF, 0x86, 0x17, 0xFF}));
  EXPECT_EQ(img.at(23, 11), (Rgba{0x43, 0x38, 0x14, 0xFF}));
}

// One alert: its name, exact sample count and RMS level in dBFS.
struct SoundCase {
  const char* name;
  std::size_t samples;
  double rms_dbfs;
};

class Sounds : public ::testing::TestWithParam<SoundCase> {};

TEST_P(Sounds, HaveTheirLengthPeakAndLevel) {
  const auto& c = GetParam();
  auto s = synth_sound(c.name);
  ASSERT_EQ(s.size(), c.samples);
  int peak = 0;
  double sq = 0;
  for (auto v : s) {
    peak = std::max(peak, std::abs(int(v)));
    sq += double(v) * v;
  }
  // Every sound peaks at the same sample value.
  EXPECT_EQ(peak, 27852);
  // 20·log10(27852 / 32767) ≈ −1.41, so that peak sits about 1.4 dB below full scale.
  EXPECT_NEAR(20 * std::log10(27852.0 / 32767), -1.4, 0.05);
  // RMS is taken over every sample and measured against 32767.
  double rms = 20 * std::log10(std::sqrt(sq / double(s.size())) / 32767);
  EXPECT_NEAR(rms, c.rms_dbfs, 0.15);
  EXPECT_EQ(s[0], 0);  // zero phase at the first onset

  Bytes wav = encode_wav(s);
  // 44 header bytes plus 2 per 16-bit sample: the ding's 12128 samples give 24300 bytes.
  ASSERT_EQ(wav.size(), 44 + 2 * c.samples);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size leaves out the 8 bytes of tag and size: 36 header bytes plus the data.
  EXPECT_EQ(le32(wav, 4), 36 + 2 * c.samples);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1);  // PCM
  EXPECT_EQ(le16(wav, 22), 1);  // mono
  EXPECT_EQ(le32(wav, 24), 22050u);
  // Byte rate 44100 = 22050 Hz × 1 channel × 2 bytes; the block align below is 2.
  EXPECT_EQ(le32(wav, 28), 44100u);
  EXPECT_EQ(le16(wav, 32), 2);
  EXPECT_EQ(le16(wav, 34), 16);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(le32(wav, 40), 2 * c.samples);
  // Sample 100 starts 200 bytes into the data; the cast back to int16 restores its sign.
  EXPECT_EQ(std::int16_t(le16(wav, 44 + 2 * 100)), s[100]);
}

// The lambda names each case after its sound. At 22050 Hz these lengths run about 0.55, 0.57 and
// 0.88 s.
INSTANTIATE_TEST_SUITE_P(Alerts, Sounds,
                         ::testing::Values(SoundCase{"ding", 12128, -14.1}, SoundCase{"kerching", 12569, -15.6},
                                           SoundCase{"chime", 19404, -16.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sounds, DingDecaysToAboutTwoPercent) {
  auto s = synth_sound("ding");
  auto peak_of = [&](std::size_t from, std::size_t to) {
    int p = 0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, std::abs(int(s[i])));
    return p;
  };
  // The loudest of the last 60 samples over the loudest of the first 60.
  double ratio = double(peak_of(s.size() - 60, s.size())) / peak_of(0, 60);
  // exp(−7 × 0.55) ≈ 0.021: an exp(−7t) envelope over the ding's 0.55 s.
  EXPECT_NEAR(ratio, std::exp(-7 * 0.55), 0.01);
  // An unknown name yields no samples.
  EXPECT_TRUE(synth_sound("gong").empty());
}

TEST(Sounds, KerchingSecondStrikeStartsAt70ms) {
  // Before 0.07 s only the G6 note sounds; the first samples after the onset jump.
  auto s = synth_sound("kerching");
  // Models the first note: 1568 Hz plus 0.35 of its octave (4π·1568 = 2π·3136), decaying as
  // exp(−10t).
  auto g6 = [](double t) { return std::exp(-10 * t) * (std::sin(2 * M_PI * 1568 * t) + 0.35 * std::sin(4 * M_PI * 1568 * t)); };
  double num = 0, den = 0;
  for (int i = 0; i < 1500; ++i) {
    num += s[i] * g6(i / 22050.0);
    den += g6(i / 22050.0) * g6(i / 22050.0);
  }
  // The least-squares gain fitting the first 1500 samples (about 68 ms) to g6.
  double scale = num / den;
  for (int i : {500, 1000, 1500}) EXPECT_NEAR(s[i], g6(i / 22050.0) * scale, 1.0) << i;
  // Sample 1560 is about 70.7 ms, past 0.07 × 22050 ≈ 1544, so the second strike has begun and the
  // fit misses by over 100.
  EXPECT_GT(std::abs(s[1560] - g6(1560 / 22050.0) * scale), 100);
}
