// Build step: writes the packaged program's icon files from the same drawing as the embedded
// icons: NxN.png for each size (the desktop's icon theme takes these) and icon.ico holding all four.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

#include "media.hpp"

using namespace kestrova;

namespace {

void write_file(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}

void put32(Bytes& b, std::uint32_t v) {
  put16(b, std::uint16_t(v));
  put16(b, std::uint16_t(v >> 16));
}

// An icon image as a 32-bit DIB: every reader of icon files takes this form, old ones included.
Bytes icon_dib(const Image& img) {
  Bytes b;
  put32(b, 40);
  put32(b, std::uint32_t(img.width));
  put32(b, std::uint32_t(img.height * 2));  // colour rows, then the mask's
  put16(b, 1);
  put16(b, 32);
  put32(b, 0);  // uncompressed
  std::size_t mask_row = std::size_t((img.width + 31) / 32) * 4;
  put32(b, std::uint32_t(img.width * img.height * 4 + mask_row * img.height));
  for (int i = 0; i < 4; ++i) put32(b, 0);
  for (int y = img.height - 1; y >= 0; --y)  // bottom row first
    for (int x = 0; x < img.width; ++x) {
      Rgba c = img.at(x, y);
      b.insert(b.end(), {c.b, c.g, c.r, c.a});
    }
  // The mask marks the transparent pixels for readers that ignore alpha.
  for (int y = img.height - 1; y >= 0; --y) {
    Bytes row(mask_row, 0);
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y).a == 0) row[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

Bytes encode_ico() {
  std::vector<Bytes> images;
  for (int size : kIconSizes) images.push_back(icon_dib(draw_icon(size)));
  Bytes b;
  put16(b, 0);
  put16(b, 1);  // icon, not cursor
  put16(b, std::uint16_t(images.size()));
  std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    int size = kIconSizes[i];
    b.push_back(std::uint8_t(size));  // 0 would mean 256
    b.push_back(std::uint8_t(size));
    b.push_back(0);  // no palette
    b.push_back(0);
    put16(b, 1);
    put16(b, 32);
    put32(b, std::uint32_t(images[i].size()));
    put32(b, offset);
    offset += std::uint32_t(images[i].size());
  }
  for (const Bytes& img : images) b.insert(b.end(), img.begin(), img.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kestrova-icons OUT_DIR\n";
    return 2;
  }
  std::string dir = argv[1];
  try {
    for (int size : kIconSizes) {
      std::string n = std::to_string(size);
      write_file(dir + "/" + n + "x" + n + ".png", encode_png(draw_icon(size)));
    }
    write_file(dir + "/icon.ico", encode_ico());
  } catch (const std::exception& e) {
    std::cerr << "kestrova-icons: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
