/*
 * Declares the digest and encoding helpers the host shares: SHA-256, Base64 both ways, CRC-32 and
 * the CSP hash source, all over raw byte ranges, with Bytes as the byte-vector shorthand.
 */
#pragma once
#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> sha256(const std::uint8_t* data, std::size_t size);
std::string base64(const std::uint8_t* data, std::size_t size);
std::optional<Bytes> base64_decode(std::string_view text);
// A CSP hash source: 'sha256-<base64 digest>'.
std::string csp_hash(const std::uint8_t* data, std::size_t size);
inline std::string csp_hash(const Bytes& b) { return csp_hash(b.data(), b.size()); }

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace kestrova
