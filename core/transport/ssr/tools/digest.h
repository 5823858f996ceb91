#pragma once
// The digests ShadowsocksR's layers key their checks with.
#include <array>
#include <cstdint>
#include <span>

namespace tarsel::transport::ssr::tools {

std::array<uint8_t, 16> HmacMD5(std::span<const uint8_t> key, std::span<const uint8_t> data);
std::array<uint8_t, 20> HmacSHA1(std::span<const uint8_t> key, std::span<const uint8_t> data);
std::array<uint8_t, 16> MD5Sum(std::span<const uint8_t> data);
std::array<uint8_t, 20> SHA1Sum(std::span<const uint8_t> data);

}  // namespace tarsel::transport::ssr::tools
