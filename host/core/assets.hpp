#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest.hpp"

namespace kestrova {

// One compiled-in asset: its key from the web root and its bytes as a Brotli stream.
struct AssetEntry {
  std::string_view key;
  const std::uint8_t* data;
  std::size_t size;
};

// The script assets in the order their hashes are listed.
inline constexpr std::array<std::string_view, 4> kScriptKeys{"/chartview.js", "/options.js",
                                                             "/panel.js", "/worker.js"};
inline constexpr std::array<std::string_view, 3> kPageKeys{"/panel.html", "/chart.html",
                                                           "/options.html"};

struct EmbeddedAssets {
  std::vector<AssetEntry> table;
  std::array<std::string, 4> script_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;

  bool contains(std::string_view key) const;
  // Decompresses afresh on every call; nothing for an unknown key or a corrupt stream.
  std::optional<Bytes> get(std::string_view key) const;
};

std::optional<Bytes> brotli_decode(const std::uint8_t* data, std::size_t size);
std::string_view content_type(std::string_view key);
bool is_page_key(std::string_view key);

// Provided by each program variant's generated source.
EmbeddedAssets generated_assets();

}  // namespace kestrova
