#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "digest.hpp"

namespace kestrova {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
  Rgba at(int x, int y) const;
  void set(int x, int y, Rgba c);
};

inline constexpr Rgba kTile{0x0D, 0x11, 0x17, 0xFF};
inline constexpr Rgba kGreen{0x2E, 0xA0, 0x43, 0xFF};
inline constexpr Rgba kGold{0xD4, 0xA0, 0x17, 0xFF};
inline constexpr Rgba kDimGold{0x5D, 0x4A, 0x13, 0xFF};

inline constexpr std::array<int, 4> kIconSizes{16, 32, 48, 128};

// The application icon at 16, 32, 48 or 128 px; no anti-aliasing.
Image draw_icon(int size);
// The 32 px window icon: a 4 px margin and soft edges.
Image draw_window_icon();
Bytes encode_png(const Image& img);

inline constexpr int kSampleRate = 22050;
inline constexpr std::array<std::string_view, 3> kSoundNames{"ding", "kerching", "chime"};

// The alert sound's 16-bit samples; empty for an unknown name.
std::vector<std::int16_t> synth_sound(std::string_view name);
Bytes encode_wav(const std::vector<std::int16_t>& samples);

}  // namespace kestrova
